// Placeholder until the event log lands: keeps the identity, writes nothing.
#include "log/event_log.h"

#include <cstring>

#include "log/messages.h"
#include "platform/text.h"

namespace kc::log {

using text::copyCut;

EventLog::EventLog() {
    copyCut(name_, text::kDefaultChannelName, 80);
    copyCut(address_, text::kDefaultChannelAddress, 255);
}

void EventLog::setIdentity(const char* name, const char* address) {
    copyCut(name_, name, 80);
    copyCut(address_, address, 255);
}

static EventLog::Observer observer = nullptr;
static void* observerContext = nullptr;

void EventLog::setObserver(Observer o, void* context) {
    observer = o;
    observerContext = context;
}

void EventLog::writeEntry(int level, const char* message, const char* detail) const {
    if (observer) observer(observerContext, *this, level, message, detail);
}

}  // namespace kc::log
