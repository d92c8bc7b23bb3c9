// kc_bench_table: reads the rows the bench programs print (bench/service/
// report.h) and prints the bench's two tables: every figure of every build,
// then the scale table, one line a figure and one column a build and N.
// Lines that are no row are passed over.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "console/command_line.h"

namespace {

// Returns at least one field even for an empty line, which is why read may look at f[0] unchecked.
// Empty fields are kept: "row|a||ms" gives "row", "a", "" and "ms", so positions stay fixed.
std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1) {
        fields.push_back(line.substr(start, bar - start));
    }
    // After a closing bar, start equals the line's length; substr accepts that and yields an empty
    // last field.
    fields.push_back(line.substr(start));
    return fields;
}

// Text already at or over the width comes back whole, so a long entry pushes its line wider rather
// than losing characters.
std::string padded(const std::string& text, std::size_t width, bool right) {
    if (text.size() >= width) return text;
    std::string fill(width - text.size(), ' ');
    return right ? fill + text : text + fill;
}

struct Rows {
    std::vector<std::vector<std::string>> figures;  // build, figure, value, unit
    // The scale table: columns and figures in the order first seen.
    std::vector<std::string> columns, scaleFigures;
    // Unit by scale figure. An entry is made together with the one in scaleFigures, so it also
    // marks a figure as seen, and printScale can use at() without a miss.
    std::map<std::string, std::string> units;
    // Value by figure and column, in that order.
    std::map<std::pair<std::string, std::string>, std::string> cells;
};

void read(std::istream& in, Rows& rows) {
    for (std::string line; std::getline(in, line);) {
        // Rows written on Windows may end in CR LF; without this the carriage return would stick
        // to the unit.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> f = fieldsOf(line);
        if (f[0] == "row" && f.size() >= 5) {
            rows.figures.push_back({f[1], f[2], f[3], f[4]});
        } else if (f[0] == "scale" && f.size() >= 6) {
            // For example, "scale|native|cpu|8|1.5|%" goes to column "native N=8" of figure "cpu",
            // with value 1.5 and unit "%".
            std::string column = f[1] + " N=" + f[3];
            if (std::find(rows.columns.begin(), rows.columns.end(), column) == rows.columns.end()) {
                rows.columns.push_back(column);
            }
            // The unit of a figure's first row stands for all its later rows.
            if (rows.units.count(f[2]) == 0) {
                rows.scaleFigures.push_back(f[2]);
                rows.units[f[2]] = f[5];
            }
            // A repeated figure and column replaces the earlier value, whereas repeated "row"
            // lines are all kept.
            rows.cells[{f[2], column}] = f[4];
        }
    }
}

// Takes its own copy to trim the spaces that padding or an empty unit leaves at the end.
void printLine(std::string line) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::printf("%s\n", line.c_str());
}

void printRule(const std::string& header) {
    printLine(header);
    printLine(std::string(header.size(), '-'));
}

void printFigures(const Rows& rows) {
    // The widths need a full pass over the rows before the first line can be printed.
    std::size_t figureWidth = 0, valueWidth = 0;
    for (const auto& r : rows.figures) {
        figureWidth = std::max(figureWidth, r[1].size());
        valueWidth = std::max(valueWidth, r[2].size());
    }
    printRule(padded("build", 6, false) + "  " + padded("figure", figureWidth, false) + "  " +
              padded("value", valueWidth, true) + "  unit");
    for (const auto& r : rows.figures) {
        printLine(padded(r[0], 6, false) + "  " + padded(r[1], figureWidth, false) + "  " +
                  padded(r[2], valueWidth, true) + "  " + r[3]);
    }
}

void printScale(const Rows& rows) {
    std::printf("scale: N instances in one host process, each on a connection of its own to one "
                "simulator\n");
    if (rows.columns.empty()) {
        std::printf("(no scale figures)\n");
        return;
    }
    const std::size_t cellWidth = 11;
    std::size_t figureWidth = 0;
    for (const auto& f : rows.scaleFigures) figureWidth = std::max(figureWidth, f.size());
    std::string header = padded("figure", figureWidth, false);
    for (const auto& c : rows.columns) header += "  " + padded(c, cellWidth, true);
    printRule(header + "  unit");
    for (const auto& f : rows.scaleFigures) {
        std::string line = padded(f, figureWidth, false);
        for (const auto& c : rows.columns) {
            // Builds need not have measured the same figures or the same N, so a combination
            // without a row shows as a dot.
            auto cell = rows.cells.find({f, c});
            line += "  " + padded(cell == rows.cells.end() ? "." : cell->second, cellWidth, true);
        }
        printLine(line + "  " + rows.units.at(f));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string path;
    CLI::App app{"Prints the bench's tables from the rows of its programs.", "kc_bench_table"};
    app.add_option("ROWS", path, "the rows (default: standard input)");
    int parsed = kc::console::parseOrExit(app, std::vector<std::string>(argv + 1, argv + argc));
    // Zero or more is an exit code to end with; a negative result means carry on.
    if (parsed >= 0) return parsed;
    Rows rows;
    if (path.empty()) {
        read(std::cin, rows);
    } else {
        std::ifstream in(path);
        // Checked before any printing, so a file that cannot be opened leaves standard output
        // empty instead of showing empty tables.
        if (!in) {
            std::fprintf(stderr, "kc_bench_table: cannot open %s\n", path.c_str());
            return 1;
        }
        read(in, rows);
    }
    printFigures(rows);
    std::printf("\n");
    printScale(rows);
    return 0;
}
