/*
 * Rejects topic names that DDS cannot carry by throwing std::runtime_error.
 */
#include "zenka/componentFramework/TopicName.h"

#include <stdexcept>

namespace zenka::componentFramework {

void CheckTopicName(const std::string& topic) {
    if (topic.empty()) {
        throw std::runtime_error("topic name is empty: DDS carries no empty name");
    }
    // size() counts bytes, so a multibyte UTF-8 name reaches the limit in fewer characters.
    if (topic.size() > MAX_TOPIC_NAME_LENGTH) {
        throw std::runtime_error("topic name of " + std::to_string(topic.size()) +
                                 " bytes is too long: DDS carries at most " +
                                 std::to_string(MAX_TOPIC_NAME_LENGTH));
    }
}

}  // namespace zenka::componentFramework
