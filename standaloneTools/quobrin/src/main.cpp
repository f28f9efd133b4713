// quobrin: reads DDS topics of the generic topic type, checks sample-id continuity and, on
// request, the payload pattern, and logs every status event and the statistics of its readers.

#include <log4cplus/initializer.h>
#include <log4cplus/loggingmacros.h>
#include <unistd.h>

#include <boost/program_options.hpp>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fastdds/dds/log/Log.hpp>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "genSubReaderListener.h"
#include "zenka/componentFramework/Dds.h"
#include "zenka/componentFramework/Format.h"
#include "zenka/componentFramework/Logging.h"
#include "zenka/componentFramework/TopicName.h"
#include "zenka/standaloneTools/LineOutput.h"

namespace po = boost::program_options;
using zenka::componentFramework::Dds;
using zenka::componentFramework::DdsReaderParams;
using zenka::componentFramework::DdsSub;
using zenka::componentFramework::Format;

namespace {

// Run refuses more topics than this; each topic gets its own reader and listener.
constexpr size_t MAX_TOPICS = 16;

// Only stores the lock-free flag; the wait loop in Run sees it within one 2 s poll.
void SignalHandler(int) {
    g_stopRequested = true;
}

// checkRamp and expectedPayloadPattern are bound to the caller's variables and filled in by
// po::notify; the other options are read from the variables map.
po::options_description MakeOptions(bool& checkRamp, std::string& expectedPayloadPattern) {
    po::options_description options("quobrin Usage");
    // clang-format off
    options.add_options()
        ("help,h", "Help")
        ("sleep-period-in-msec,s", po::value<uint32_t>()->default_value(0),
         "Sleep period in msec")
        ("check-ramp,c", po::bool_switch(&checkRamp),
         "Check contents of packet contains floating point ramp")
        ("expected-payload-pattern",
         po::value<std::string>(&expectedPayloadPattern)->default_value(""),
         "Expected payload pattern to validate. Supported: alternating_float_ramp")
        ("debug,d", "debugging")
        ("topic,t",
         po::value<std::vector<std::string>>()->multitoken()->default_value({}, "TestTopic"),
         "Topic names (separated by space)")
        ("domain-id", po::value<uint32_t>()->default_value(0), "DDS domain Id")
        ("qos-profile", po::value<std::string>()->default_value(Dds::DEFAULT_QOS_PROFILE),
         "DDS QoS Profile from XML")
        ("qos-file", po::value<std::string>()->default_value(Dds::TELEM_DP_QOS_FILE),
         "DDS QoS XML file")
        ("multicast,m", po::value<std::string>(), "Multicast address")
        ("allow-interfaces,a", po::value<std::vector<std::string>>()->multitoken(),
         "interfaces white list (separated by space)")
        ("expected-sample-id-increment,i", po::value<uint32_t>()->default_value(1),
         "Expected sample id increment");
    // clang-format on
    return options;
}

int Run(log4cplus::Logger& logger, int argc, char** argv) {
    bool checkRamp = false;
    std::string expectedPayloadPattern;
    const po::options_description options = MakeOptions(checkRamp, expectedPayloadPattern);

    po::variables_map args;
    // The empty positional description makes a positional word an error instead of
    // dropping it.
    po::store(po::command_line_parser(argc, argv)
                  .options(options)
                  .positional(po::positional_options_description())
                  .run(),
              args);
    // Until notify runs, the bound checkRamp and expectedPayloadPattern still hold their initial
    // values.
    po::notify(args);

    // Help is handled after parsing, so an unknown option throws first, and main logs it with
    // status 1.
    if (args.count("help") != 0) {
        std::cout << options << "\n";
        return 0;
    }
    // Lowers this tool's logger to DEBUG and raises Fast DDS's own log verbosity to Info.
    if (args.count("debug") != 0) {
        logger.setLogLevel(log4cplus::DEBUG_LOG_LEVEL);
        eprosima::fastdds::dds::Log::SetVerbosity(eprosima::fastdds::dds::Log::Kind::Info);
    }

    const auto domainId = args["domain-id"].as<uint32_t>();
    const auto& topics = args["topic"].as<std::vector<std::string>>();
    if (topics.size() > MAX_TOPICS) {
        LOG4CPLUS_ERROR(
            logger, Format("ERROR: number of topics (readers) must be less than {}", MAX_TOPICS));
        return -2;
    }
    for (const auto& topic : topics) {
        // Every name is checked before any DDS entity is created.
        zenka::componentFramework::CheckTopicName(topic);
    }

    // Unsigned option values keep their bit pattern in the signed settings.
    g_sleepPeriod = static_cast<int32_t>(args["sleep-period-in-msec"].as<uint32_t>());
    LOG4CPLUS_INFO(logger, Format("sleep-period-in-msec: {}", g_sleepPeriod.load()));
    g_checkRamp = checkRamp;
    LOG4CPLUS_INFO(logger, Format("check ramp is: {}", checkRamp));
    g_expectedPayloadPattern = expectedPayloadPattern;
    LOG4CPLUS_INFO(logger, Format("expected payload pattern: {}", g_expectedPayloadPattern));
    // For example, an increment of 4294967295 is stored as -1, and ProcessSamples casts it back to
    // 4294967295, which it then adds.
    g_expectedSampleIdIncrement =
        static_cast<int32_t>(args["expected-sample-id-increment"].as<uint32_t>());
    LOG4CPLUS_INFO(logger,
                   Format("expected-sample-id-increment: {}", g_expectedSampleIdIncrement.load()));

    // Left empty when the option is absent; every reader gets the same value.
    std::string multicast;
    if (args.count("multicast") != 0) {
        multicast = args["multicast"].as<std::string>();
        LOG4CPLUS_INFO(logger, Format("Multicast address: {}", multicast));
    }

    std::string joinedTopics;
    for (const auto& topic : topics) {
        joinedTopics += topic + " ";
    }
    LOG4CPLUS_INFO(logger, Format("Going to create {} topic(s) and reader(s): {}", topics.size(),
                                  joinedTopics));

    // The interface white list is applied before the participant and the subscriber are created.
    DdsSub dds(args["qos-file"].as<std::string>(), args["qos-profile"].as<std::string>(), domainId,
               "quobrin");
    if (args.count("allow-interfaces") != 0) {
        dds.SetInterfaceWhiteList(args["allow-interfaces"].as<std::vector<std::string>>());
    }
    dds.CreateParticipant();
    dds.CreateSubscriber();

    std::vector<DdsReaderParams> readers;
    uint16_t readerIndex = 0;
    // Reader indices follow the topic order from 0. They appear in every log record and give the
    // starting value of the alternating float pattern.
    for (const auto& topic : topics) {
        readers.push_back(DdsReaderParams{
            topic, std::make_shared<GenSubReaderListener>(topic.c_str(), readerIndex), multicast});
        ++readerIndex;
    }
    // The cast holds because every listener in readers was created above as a
    // GenSubReaderListener.
    const auto listenerOf = [](const DdsReaderParams& reader) {
        return static_cast<GenSubReaderListener*>(reader.listener.get());
    };

    // Listeners are marked ready after the readers are created and before they are enabled.
    dds.CreateManyDataReaders(readers);
    for (const auto& reader : readers) {
        listenerOf(reader)->m_ready = true;
    }
    dds.EnableAllDataReaders();

    std::cout << "==> Ctrl-C to exit <=.\n";
    // Polls every 2 s; a signal or a failed payload check ends the wait.
    while (!g_stopRequested) {
        sleep(2);
    }

    LOG4CPLUS_INFO(logger, "Exiting ....");
    LOG4CPLUS_INFO(logger, "Statistics: ");
    // Counters are read while the readers still exist, which their atomics allow alongside running
    // callbacks.
    for (const auto& reader : readers) {
        const GenSubReaderListener& listener = *listenerOf(reader);
        LOG4CPLUS_INFO(logger,
                       Format(" [{}][{}] #samples: {} #lost samples: {}", listener.m_topicName,
                              listener.m_readerIndex, listener.m_samplesReceived.load(),
                              listener.m_sampleErrors.load()));
    }
    // Destroyed before the vector is cleared, so the listeners it owns outlive the readers that
    // call them.
    dds.DestroyAllDataReaders();
    readers.clear();

    // A failed payload check must not read as success to a script.
    return g_payloadCheckFailed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    log4cplus::Initializer initializer;
    zenka::componentFramework::LogConfigureTool("quobrin", log4cplus::ERROR_LOG_LEVEL, false);
    log4cplus::Logger& logger = zenka::componentFramework::GetLogger("zenka");
    std::signal(SIGINT, SignalHandler);
    std::signal(SIGTERM, SignalHandler);
    // A non-zero result from Finish is an errno value, since it goes to strerror, and it overrides
    // Run's status with 1.
    zenka::standaloneTools::StandardOutput output;

    // Stays 1 if Run throws, so an exception ends the process with a failure status.
    int status = 1;
    try {
        status = Run(logger, argc, argv);
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(logger, Format("ERROR: {}", e.what()));
    } catch (...) {
        LOG4CPLUS_ERROR(logger, "ERROR: An unknown exception occurred.");
    }
    if (const int error = output.Finish(); error != 0) {
        LOG4CPLUS_ERROR(logger,
                        Format("ERROR: cannot write standard output: {}", std::strerror(error)));
        return 1;
    }
    return status;
}
