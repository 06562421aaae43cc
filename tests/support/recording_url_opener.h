#pragma once
// Stands in for the desktop's URL opener in tests: records every URL it is
// asked to open and answers as told, so that no outside application starts.
//
//   test::RecordingUrlOpener opener;   // installs itself, uninstalls when it goes
//   opener.answers = {false, true};    // first call refused, later ones taken

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/url_opener.h"

namespace qel::test {

class RecordingUrlOpener : public UrlOpener {
public:
    RecordingUrlOpener() { UrlOpener::install(this); }
    ~RecordingUrlOpener() override { UrlOpener::install(nullptr); }

    // Answers for the next calls in turn; then `answer` for every later one.
    std::deque<bool> answers;
    bool answer = true;
    // When set, open() fails with an exception instead of answering.
    bool throws = false;

    std::vector<std::string> opened;
    int closedViews = 0;

    Task<bool> open(std::string url) override {
        opened.push_back(url);
        if (throws) throw std::runtime_error("no application for " + url);
        bool result = answer;
        if (!answers.empty()) {
            result = answers.front();
            answers.pop_front();
        }
        co_return result;
    }
    Task<void> closeInAppView() override {
        ++closedViews;
        co_return;
    }
};

}  // namespace qel::test
