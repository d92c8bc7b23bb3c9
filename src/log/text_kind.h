// What a logged text tells its reader: one value a row of the message tables
// (log/messages.h, modules/tcp/tcp_messages.h), so the tools that read the
// logs sort lines by the tables instead of by lists of their own.
#pragma once

namespace kc::text {

enum class TextKind {
    Routine,      // names, starts, stops, settings: nothing to act on
    Link,         // the link's own steps while it is fine
    LinkLost,     // the link or the connection went down
    Request,      // a request sent for the first time
    Answer,       // a request answered and done
    Failure,      // a request that ended without being done
    Trouble,      // something a support engineer must read
    CardToCheck,  // a card that may exist twice or not at all, or keys that may or may not be cancelled
};

// Whether a line of this kind goes into the trouble view.
constexpr bool isTroubleKind(TextKind kind) {
    return kind == TextKind::LinkLost || kind == TextKind::Failure || kind == TextKind::Trouble ||
           kind == TextKind::CardToCheck;
}

}  // namespace kc::text
