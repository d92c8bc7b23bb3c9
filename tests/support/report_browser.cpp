#include "report_browser.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace kc::test {

namespace fs = std::filesystem;

ReportBrowser::ReportBrowser(std::string dir, int frameHeight) : dir_(std::move(dir)), frameHeight_(frameHeight) {
    std::error_code ignored;
    fs::create_directories(dir_, ignored);
}

#if defined(_WIN32)
bool ReportBrowser::available() { return false; }
std::vector<ReportLayout> ReportBrowser::layOut(const std::vector<std::string>&) { return {}; }
std::string ReportBrowser::screenshot(const std::string&) { return {}; }
std::string ReportBrowser::flags() const { return {}; }
#else
bool ReportBrowser::available() { return std::system("command -v chromium >/dev/null 2>&1") == 0; }

std::string ReportBrowser::flags() const {
    // No background connections (this machine's network is closed), a
    // profile of the test's own, and no sandbox only where it runs as root,
    // where Chromium will not start with one.
    return "--headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update "
           "--disable-sync --allow-file-access-from-files --virtual-time-budget=5000 --user-data-dir='" +
           (fs::path(dir_) / "profile").string() + "'" + (geteuid() == 0 ? " --no-sandbox" : "");
}

std::vector<ReportLayout> ReportBrowser::layOut(const std::vector<std::string>& files) {
    std::string frames;
    for (const std::string& file : files) {
        frames += "<iframe src='" + file + "' width=1000 height=" + std::to_string(frameHeight_) +
                  " style='display:block;border:0;border-bottom:4px solid #000'></iframe>\n";
    }
    frames_ = files.size();
    // Each frame's first section and the list's place in it, once laid out.
    std::ofstream(fs::path(dir_) / "all.html", std::ios::binary)
        << "<!DOCTYPE html><html><body style='margin:0'>\n" << frames
        << "<pre id=out></pre><script>window.onload=function(){var o=[];"
           "for(var f of document.querySelectorAll('iframe')){var d=f.contentDocument;"
           "var s=d&&d.getElementById('cards-to-check');var h=d&&d.querySelector('h2');"
           "o.push(f.getAttribute('src')+'|'+(s?Math.round(s.getBoundingClientRect().top):-1)+'|'+"
           "(h?h.textContent:'')+'|'+(s?s.querySelectorAll('tr').length:0));}"
           "document.getElementById('out').textContent=o.join('\\n');};</script></body></html>\n";
    const std::string page = "'file://" + (fs::path(dir_) / "all.html").string() + "'";
    const std::string dom = (fs::path(dir_) / "dom.txt").string();
    if (std::system(("chromium " + flags() + " --dump-dom " + page + " >'" + dom + "' 2>/dev/null").c_str()) != 0) {
        return {};
    }
    std::ifstream in(dom, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string laidOut = text.str();
    std::vector<ReportLayout> all;
    for (const std::string& file : files) {
        // "file|top|first heading|rows" a frame.
        ReportLayout layout;
        layout.file = file;
        std::size_t at = laidOut.find(file + "|");
        if (at != std::string::npos) {
            std::istringstream row(laidOut.substr(at + file.size() + 1));
            std::string top, rows;
            std::getline(row, top, '|');
            std::getline(row, layout.firstHeading, '|');
            std::getline(row, rows, '\n');
            layout.listTop = std::atoi(top.c_str());
            layout.listRows = static_cast<std::size_t>(std::atoi(rows.c_str()));
        }
        all.push_back(layout);
    }
    return all;
}

std::string ReportBrowser::screenshot(const std::string& name) {
    const std::string shot = (fs::path(dir_) / name).string();
    const std::string page = "'file://" + (fs::path(dir_) / "all.html").string() + "'";
    const std::string size = " --window-size=1000," + std::to_string((frameHeight_ + 4) * static_cast<int>(frames_));
    if (std::system(("chromium " + flags() + size + " --screenshot='" + shot + "' " + page + " >/dev/null 2>&1").c_str()) != 0) {
        return {};
    }
    return shot;
}
#endif

}  // namespace kc::test
