#include "spawn.h"

#include <cstdio>

namespace kc::logwriter {

int runAll(const std::string& program, const std::vector<std::vector<std::string>>& argumentLists) {
    int failures = 0;
    std::vector<Child> children;
    for (const auto& arguments : argumentLists) {
        Child child = startChild(program, arguments);
        if (child == 0) {
            std::printf("could not start %s\n", program.c_str());
            ++failures;
            continue;
        }
        children.push_back(child);
    }
    for (Child child : children) {
        if (!waitChild(child)) ++failures;
    }
    return failures;
}

}  // namespace kc::logwriter
