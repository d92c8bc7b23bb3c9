/*
 * Holds name and value pairs in insertion order with one shared read position, next_, which next
 * moves forward and rewind, assign and clear set back to the first pair. One mutex covers pairs
 * and position together, so a delivery never sees a half-made change.
 */
#include "hostkit/parameter_list.h"

#include "common/text.h"
#include "hostkit/database.h"

namespace kc::hostkit {

void ParameterList::add(std::string name, std::string value) {
    std::lock_guard<std::mutex> guard(mutex_);
    parameters_.emplace_back(std::move(name), std::move(value));
}

void ParameterList::assign(Parameters parameters) {
    std::lock_guard<std::mutex> guard(mutex_);
    parameters_ = std::move(parameters);
    next_ = 0;
}

void ParameterList::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    parameters_.clear();
    next_ = 0;
}

Parameters ParameterList::entries() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return parameters_;
}

void ParameterList::rewind() {
    std::lock_guard<std::mutex> guard(mutex_);
    next_ = 0;
}

std::int32_t ParameterList::next(char* name, std::int32_t nameSize, char* value,
                                 std::int32_t valueSize) {
    std::lock_guard<std::mutex> guard(mutex_);
    // The position stays put at the end, so a pair added afterwards is still delivered by the
    // following call.
    if (next_ >= parameters_.size()) return 1;
    const auto& parameter = parameters_[next_++];
    writeText(name, nameSize, parameter.first);
    writeText(value, valueSize, parameter.second);
    return 0;
}

bool ParameterList::find(const char* name, std::string& value) const {
    if (name == nullptr) return false;
    std::lock_guard<std::mutex> guard(mutex_);
    bool found = false;
    // The scan goes on after a match so that a later duplicate overrides an earlier one; without a
    // match value stays unchanged.
    for (const auto& parameter : parameters_) {
        if (text::equalIgnoringCase(parameter.first.c_str(), name)) {
            value = parameter.second;
            found = true;
        }
    }
    return found;
}

}  // namespace kc::hostkit
