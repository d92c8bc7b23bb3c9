// The report of each kind of day, opened in a real browser (headless
// Chromium): the cards-to-check list is the page's first section and stands
// in its first screen. One browser run lays every day out (each in a frame
// of one page) and reads the list's place; a second takes one screenshot of
// them all, kept beside the test's files for a person to look at. Without
// Chromium the test is skipped. These days are made line by line; the days
// of real runs are opened the same way beside the harness's mixed day.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "day_files.h"
#include "kc_log/day_summary.h"
#include "kc_log/html_report.h"
#include "log/messages.h"
#include "report_browser.h"
#include "test_paths.h"

namespace kc::kclog {
namespace {

#if defined(_WIN32)
TEST(ReportInBrowser, ShowsTheCardsToCheckFirstOnEveryDay) {
    GTEST_SKIP() << "the browser check runs in the native builds";
}
#else

using test::line;
using test::summaryOf;
using test::withValue;

struct Day {
    const char* file;
    std::vector<std::string> lines;
    std::size_t cards;  // requests the list must name
};

std::vector<Day> days() {
    const int t = 9 * 3600;
    const std::string params = "TCP/IP SERVER=10.0.0.5; TCP/IP PORT=4001; TIMEOUT=15; TIMEOUT KR=5; "
                               "TIMEOUT INIT=5; TIMEOUT STOP=5; RETRY=3; FREQ=1000; ABORTIVE CLOSE=0; COMM DLL=x";
    const std::string ok = withValue(text::kAnswerOkFormat, "1");
    const std::string second = withValue(text::kSecondCardMayExistFormat, "2");
    const std::string started = withValue(text::kStartedFormat, "1");
    auto up = [&](int at) {
        return std::vector<std::string>{line(at, 2, text::kParametersInForce.c_str(), params.c_str()),
                                        line(at, 2, started), line(at + 1, 2, text::kLinkInitInProgress.c_str()),
                                        line(at + 2, 2, text::kLinkInitDone.c_str())};
    };
    std::vector<Day> all;
    {
        Day d{"noisy.html", up(t), 3};
        for (int room = 301; room <= 303; ++room) {
            std::string r = "KRN room " + std::to_string(room) + ", 1 key";
            int at = t + 10 * (room - 300);
            d.lines.push_back(line(at, 2, text::kSending.c_str(), r.c_str()));
            d.lines.push_back(line(at + 1, 1, text::kBrokenRecord.c_str(), "KA"));
            d.lines.push_back(line(at + 5, 2, text::kResending.c_str(), r.c_str()));
            d.lines.push_back(line(at + 6, 2, ok, "1"));
            d.lines.push_back(line(at + 6, 1, second, r.c_str()));
        }
        all.push_back(d);
    }
    {
        Day d{"slow.html", up(t), 4};
        for (int i = 0; i < 4; ++i) {
            std::string r = "KRD room " + std::to_string(401 + i) + ", 2 keys";
            int at = t + 20 * (i + 1);
            d.lines.push_back(line(at, 2, text::kSending.c_str(), r.c_str()));
            d.lines.push_back(line(at + 5, 2, text::kResending.c_str(), r.c_str()));
            d.lines.push_back(line(at + 7 + i, 2, ok, "1"));
            d.lines.push_back(line(at + 7 + i, 1, second, r.c_str()));
        }
        all.push_back(d);
    }
    {
        Day d{"stop.html", up(t), 1};
        d.lines.push_back(line(t + 10, 2, text::kSending.c_str(), "KRN room 501, 1 key"));
        d.lines.push_back(line(t + 11, 2, text::kStopping.c_str()));
        d.lines.push_back(line(t + 11, 2, text::kWaitingAtStop.c_str(), "KRN room 501, 1 key"));
        d.lines.push_back(line(t + 16, 1, text::kSentNoAnswerBeforeStop.c_str(), "KRN room 501, 1 key"));
        d.lines.push_back(line(t + 16, 1, text::kCardMayBeMade.c_str(), "KRN room 501, 1 key"));
        d.lines.push_back(line(t + 16, 2, text::kSentLe.c_str()));
        d.lines.push_back(line(t + 16, 2, text::kStopped.c_str()));
        all.push_back(d);
    }
    {
        Day d{"reset.html", up(t), 1};
        d.lines.push_back(line(t + 10, 2, text::kSending.c_str(), "KD room 601"));
        d.lines.push_back(line(t + 10, 1, text::kSendNotCounted.c_str(), "KD room 601"));
        d.lines.push_back(line(t + 11, 2, text::kLinkInitInProgress.c_str()));
        d.lines.push_back(line(t + 12, 2, text::kLinkInitDone.c_str()));
        d.lines.push_back(line(t + 12, 2, text::kResending.c_str(), "KD room 601"));
        d.lines.push_back(line(t + 13, 2, ok, "1"));
        d.lines.push_back(line(t + 13, 1, withValue(text::kCancelMayBeRepeatedFormat, "2"), "KD room 601"));
        all.push_back(d);
    }
    {
        Day d{"never_up.html", {line(t, 2, text::kParametersInForce.c_str(), params.c_str()), line(t, 2, started)}, 0};
        d.lines.push_back(line(t + 100, 2, text::kSending.c_str(), "KRN room 701"));
        d.lines.push_back(line(t + 600, 2, text::kStopping.c_str()));
        d.lines.push_back(line(t + 600, 2, text::kLeNotSent.c_str()));
        d.lines.push_back(line(t + 600, 2, text::kStopped.c_str()));
        all.push_back(d);
    }
    return all;
}

TEST(ReportInBrowser, ShowsTheCardsToCheckFirstOnEveryDay) {
    if (!kc::test::ReportBrowser::available()) {
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";
    }
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(kc::test::binaryDirectory()) / "kc_log_report_browser";
    fs::remove_all(dir);
    kc::test::ReportBrowser browser(dir.string(), 700);
    const std::vector<Day> all = days();
    std::vector<std::string> files;
    for (const Day& d : all) {
        DaySummary day = summaryOf(d.lines);
        ASSERT_EQ(day.cardsToCheck.size(), d.cards) << d.file;
        std::ofstream(dir / d.file, std::ios::binary) << htmlReport(day, ReportInput{d.file, {d.file}, {}});
        files.push_back(d.file);
    }
    const std::vector<kc::test::ReportLayout> laidOut = browser.layOut(files);
    ASSERT_EQ(laidOut.size(), all.size()) << "chromium did not lay the reports out";
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Day& d = all[i];
        const kc::test::ReportLayout& l = laidOut[i];
        EXPECT_GE(l.listTop, 0) << d.file;
        EXPECT_LT(l.listTop, browser.frameHeight() / 2) << d.file << ": the list is not at the top";
        EXPECT_EQ(l.firstHeading, "Cards to check") << d.file << ": another section comes first";
        // The table's heading row and one row a request.
        EXPECT_EQ(l.listRows, d.cards == 0 ? 0 : d.cards + 1) << d.file;
    }
    const std::string shot = browser.screenshot("reports.png");
    ASSERT_FALSE(shot.empty());
    EXPECT_GT(fs::file_size(shot), 10000u) << shot;
    std::printf("screenshot of every day's report: %s\n", shot.c_str());
}
#endif

}  // namespace
}  // namespace kc::kclog
