// The server's event log: numbered messages with a level and a category.
#pragma once

#include <functional>
#include <string>

struct EventRecord {
    int level;
    int category;
    int number;
    std::string text;
};

using EventSink = std::function<void(const EventRecord&)>;

namespace SEventLog {
void SetSink(EventSink sink);
}

void SLog(int level, int category, int number, const std::string& text);
