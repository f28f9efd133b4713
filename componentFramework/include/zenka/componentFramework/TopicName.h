#pragma once

#include <cstddef>
#include <string>

namespace zenka::componentFramework {

// The longest topic name, in bytes, that DDS discovery carries: an endpoint on a longer name
// is created without complaint but is never matched with any peer.
inline constexpr std::size_t MAX_TOPIC_NAME_LENGTH = 251;

// Throws std::runtime_error when `topic` cannot be used on DDS: empty (an endpoint on it is
// made but never matched), or longer than MAX_TOPIC_NAME_LENGTH bytes (the text says how long
// it is and what the limit is).
void CheckTopicName(const std::string& topic);

}  // namespace zenka::componentFramework
