#include "contention_check.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>

namespace kc::logwriter {

namespace {
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

std::string entryLine(int writer, int entry) {
    return "writer" + std::to_string(writer) + "\tcontention\t31.01.2024\t12:00:00\t2\tentry\t" +
           std::to_string(writer) + ":" + std::to_string(entry);
}

std::string checkFiles(const std::string& logPath, const std::string& indexPath, int writers,
                       int entries) {
    std::map<std::string, int> expected;
    for (int w = 0; w < writers; ++w) {
        for (int e = 0; e < entries; ++e) expected[entryLine(w, e)] = 0;
    }
    std::string log = readAll(logPath);
    std::string index = readAll(indexPath);
    std::string problems;
    std::size_t lineNumber = 0;
    for (std::size_t start = 0; start < log.size(); ++lineNumber) {
        std::size_t end = log.find("\r\n", start);
        if (end == std::string::npos) {
            problems += "the log ends inside a line\n";
            break;
        }
        std::string line = log.substr(start, end - start);
        auto found = expected.find(line);
        if (found == expected.end()) {
            problems += "unexpected line " + std::to_string(lineNumber) + ": " + line + "\n";
        } else if (++found->second > 1) {
            problems += "line written twice: " + line + "\n";
        }
        char record[16];
        std::snprintf(record, sizeof record, "%010ld\r\n", static_cast<long>(start));
        if (index.compare(lineNumber * 12, 12, record) != 0) {
            problems += "index record " + std::to_string(lineNumber) + " is not " +
                        std::string(record, 10) + "\n";
        }
        start = end + 2;
    }
    if (index.size() != lineNumber * 12) {
        problems += "index holds " + std::to_string(index.size()) + " bytes for " +
                    std::to_string(lineNumber) + " lines\n";
    }
    int missing = 0;
    for (const auto& entry : expected) {
        if (entry.second == 0 && ++missing <= 5) problems += "missing: " + entry.first + "\n";
    }
    if (missing > 0) problems += std::to_string(missing) + " entries missing\n";
    return problems;
}

}  // namespace kc::logwriter
