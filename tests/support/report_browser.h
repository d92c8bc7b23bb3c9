// kc_log's HTML reports opened in a real browser (headless Chromium, found
// on PATH), as a support engineer opens them: each report in a frame of one
// page, laid out once to read where its first section stands, and once more
// for a screenshot a person can look at. Native builds only: under Wine
// there is no browser to open, and available() says so.
#pragma once

#include <string>
#include <vector>

namespace kc::test {

// Where one report's cards-to-check list stands once laid out.
struct ReportLayout {
    std::string file;
    int listTop = -1;         // pixels from the top of its frame; -1: no list
    std::string firstHeading;  // the text of the page's first h2
    std::size_t listRows = 0;  // table rows of the list (its heading row included)
};

class ReportBrowser {
public:
    // Frames of frameHeight pixels, in dir (made empty here).
    ReportBrowser(std::string dir, int frameHeight);

    // Whether chromium can be run here.
    static bool available();
    // The report files (names inside dir) laid out, one frame each; empty
    // when the browser did not run.
    std::vector<ReportLayout> layOut(const std::vector<std::string>& files);
    // A screenshot of the frames of the last layOut; the PNG's path, empty
    // when the browser did not run.
    std::string screenshot(const std::string& name);

    const std::string& dir() const { return dir_; }
    int frameHeight() const { return frameHeight_; }

private:
    std::string flags() const;
    std::string dir_;
    int frameHeight_;
    std::size_t frames_ = 0;
};

}  // namespace kc::test
