// The protocol parameters a host delivers through beginParameters and
// nextParameter, in order, and the values readParameter looks up by name.
// Thread-safe: tests fill it while the module may read it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kc::hostkit {

using Parameters = std::vector<std::pair<std::string, std::string>>;

class ParameterList {
public:
    ParameterList() = default;
    explicit ParameterList(Parameters parameters) : parameters_(std::move(parameters)) {}

    void add(std::string name, std::string value);
    void assign(Parameters parameters);
    void clear();
    Parameters entries() const;

    // beginParameters: the next delivery is the first parameter again.
    void rewind();
    // nextParameter: writes the next name and value (cut to the buffers'
    // room) and returns 0, or returns 1 when none is left.
    std::int32_t next(char* name, std::int32_t nameSize, char* value, std::int32_t valueSize);
    // readParameter: the value of the last parameter of that name, letter
    // case ignored as the module compares names; false when there is none.
    bool find(const char* name, std::string& value) const;

private:
    mutable std::mutex mutex_;
    Parameters parameters_;
    std::size_t next_ = 0;
};

}  // namespace kc::hostkit
