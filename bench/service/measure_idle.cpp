// Idle cost: one running instance, link up, one database with nothing to
// send, the default FREQ. The process's CPU time over the window, and the
// calls into the host and into the communication module per second (host
// calls counted by the bench database, module calls by the counting module
// in front of the TCP module). The simulator runs in a process of its own,
// so the CPU figure is the host's and the module's alone.
//
// The idle pacing floor is measured just before the instance starts and
// just after it stops, with no instance running; their mean stands beside
// the instance's figure, so that a machine whose load drifts meanwhile
// moves both alike.
#include "measures.h"
#include "pacing_floor.h"
#include "platform/platform.h"
#include "process_stats.h"
#include "report.h"

namespace kc::bench {

bool measureIdle(Rig& rig, int seconds) {
    // Two floor windows of 3/10 of the instance's each.
    const int floorSeconds = seconds * 3 / 10 > 0 ? seconds * 3 / 10 : 1;
    IdleFloor before = measureIdleFloor(floorSeconds);

    BenchDatabase db;  // never armed: every fetchRequest gives null
    HostCounts host, hostBefore;
    CommCounts comm;
    double cpuPercent = 0, wallSeconds = 0;
    {
        BenchInstance instance(rig, db);
        if (!instance.valid() || !instance.start(rig.ports.answering, timeLimits("10"))) {
            note("idle: the instance did not start or the link did not come up");
            return false;
        }
        platform::sleepMs(1000);  // past the link start-up
        hostBefore = db.counts();
        CommCounts commBefore = rig.commCounts();
        std::int64_t cpuBefore = processCpuMicroseconds();
        std::int64_t wallBefore = nowNs();
        platform::sleepMs(seconds * 1000);
        std::int64_t cpuAfter = processCpuMicroseconds();
        wallSeconds = (nowNs() - wallBefore) / 1e9;
        host = db.counts();
        comm = rig.commCounts() - commBefore;
        cpuPercent = (cpuAfter - cpuBefore) / 1e6 / wallSeconds * 100.0;
        instance.stop();
    }

    IdleFloor after = measureIdleFloor(floorSeconds);
    double floorPercent = (before.cpuPercent + after.cpuPercent) / 2;
    double hostCalls = static_cast<double>(host.total() - hostBefore.total());
    double turns = static_cast<double>(host.checkDatabase - hostBefore.checkDatabase);
    row("idle: CPU of the process, share of one core (" + std::to_string(seconds) + " s)", cpuPercent, "%.3f",
        "%");
    row("idle pacing floor: CPU of an idle turn's designed sleeps alone (" +
            std::to_string(floorSeconds) + " s before and after)",
        floorPercent, "%.3f", "%");
    // The target is the module's own CPU: what an idle instance takes beyond
    // the wake-ups of its designed sleeps, measured on this machine.
    row("idle: CPU above the idle pacing floor, share of one core (target <= 0.5 %)", cpuPercent - floorPercent,
        "%.3f", "%");
    row("idle / idle pacing floor (CPU)", cpuPercent / floorPercent, "%.2f", "ratio");
    row("idle: host calls", hostCalls / wallSeconds, "%.2f", "per s");
    row("idle: communication module calls", static_cast<double>(comm.total()) / wallSeconds, "%.2f",
        "per s");
    row("idle: dispatch turns (checkDatabase calls)", turns / wallSeconds, "%.2f",
        "per s");
    note("idle: floor before %.3f %%, after %.3f %%; floor turns %.2f/s; host calls checkDatabase "
         "%lld, fetchRequest %lld; comm calls check %lld, receive %lld (%lld empty), send %lld, "
         "other %lld",
         before.cpuPercent, after.cpuPercent, (before.turnsPerSecond + after.turnsPerSecond) / 2,
         static_cast<long long>(host.checkDatabase - hostBefore.checkDatabase),
         static_cast<long long>(host.fetchRequest - hostBefore.fetchRequest),
         static_cast<long long>(comm.check), static_cast<long long>(comm.receive),
         static_cast<long long>(comm.receiveEmpty), static_cast<long long>(comm.send),
         static_cast<long long>(comm.total() - comm.check - comm.receive - comm.send));
    return true;
}

}  // namespace kc::bench
