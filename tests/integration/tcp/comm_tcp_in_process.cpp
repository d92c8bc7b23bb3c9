// CommApi::inProcess, apart from the loading code that other test programs
// share: only a program that links the module's entry points has these.
#include "comm_tcp_support.h"
#include "tcp_comm.h"

namespace kc::test {

CommApi CommApi::inProcess() {
    CommApi api;
    api.create = &commCreate;
    api.destroy = &commDelete;
    api.open = &commOpen;
    api.close = &commClose;
    api.send = &commSend;
    api.receive = &commReceive;
    api.setParameter = &commSetParameter;
    api.check = &commCheck;
    return api;
}

}  // namespace kc::test
