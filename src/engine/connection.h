// Opening, closing and restarting the protocol thread's connection to the
// keycard system.
#pragma once

#include "engine/thread_context.h"
#include "engine/thread_state.h"

namespace kc::engine {

// Opens the connection, retrying every 100 ms until it opens or the stop
// request comes, and empties the receive buffer. True when it opened.
bool openConnection(ThreadContext& context);

// Ends the link: the LE when the connection opened and is there (logged
// either way), then the connection is closed.
void closeConnection(ThreadContext& context, bool opened);

// Ends the link and opens a new connection, whose link start follows on the
// next turn. A KA carries nothing that names its request, so this is how an
// answer still owed to an earlier send is kept from the next request: it
// can only reach the closed connection, or arrive during the new link start,
// where a KA is not taken as an answer.
void restartConnection(ProtocolThreadState& state, ThreadContext& context);

// After a link start that failed on a connection that is still open: the
// keycard system begins a link start only on a new connection, so waiting
// on this one would serve nothing. Ends it the same way and opens a new one.
void reopenAfterFailedLinkStart(ProtocolThreadState& state, ThreadContext& context);

}  // namespace kc::engine
