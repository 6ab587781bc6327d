// Quillmark — the read-ahead's tuned numbers, in one place.
#pragma once

#include <chrono>
#include <cstddef>

namespace qm::readahead {

// The read-ahead's tuned numbers, in one place. Each says the bench and the cores that chose it:
// ./bench/run search (40,200 folders on a local disk), ./bench/run peers (the command on 40,200
// folders of one file each) and ./bench/run remote (latencyfs, 1 ms per operation). The waits
// at the end are no bench's: they say what they keep alive.
namespace tuning {
// Workers at the start, on a disk that answers fast: this many, fewer when the search may use
// fewer cores (one of them is the search's own). The rest start only once reads turn out slow.
// ./bench/run peers, 40,200 folders of one file each, 15 cores: 1 worker 0.65 s, 2 0.43 s,
// 3 to 6 0.32-0.41 s, 8 0.37-0.55 s, 12 and 16 0.53-0.73 s (the workers queue for the one lock);
// On 2 cores (taskset -c 0,1) 0.51-0.80 s whatever the count, 1 the slowest: at least 2. The
// cores are those the process may run on, not the machine's: pinned to 2, 16 workers had started.
// Again with kFoldersAhead 1,024, 11 rounds taking turns (load 4 to 8), best (median): 15 cores
// 4 0.34 s (0.36), 6 0.30 (0.37), 8 0.33 (0.43), 12 0.37 (0.45); with 256, pinned to 2 cores,
// 15 rounds: 2 0.51 (0.66), 3 0.53 (0.69). No count stands out of the noise: 4 and 2 stay.
constexpr int kFastDiskWorkers = 4;
constexpr int kWorkersAtLeast = 2;
// A read is slow (a network share's) when it takes longer than kSlowRead plus kSlowPerEntry per
// entry: a local disk with the folder cached takes a few microseconds per entry, a share a round
// trip of a millisecond or more for the folder and for each entry looked at. ./bench/run search
// and ./bench/run remote, 2 cores.
constexpr auto kSlowRead = std::chrono::microseconds(200);
constexpr auto kSlowPerEntry = std::chrono::microseconds(20);
// The rest of the workers start once slow reads come in numbers: kSlowReadsAtLeast, and at least
// one read in kSlowReadsOneIn. Growing on the first slow read made the bench swing between 0.47
// and 0.68 s: one read slowed by a busy machine was enough. ./bench/run search, 2 cores.
constexpr int kSlowReadsAtLeast = 4;
constexpr int kSlowReadsOneIn = 5;
// A worker whose last read was fast claims a run of this many folders, in depth-first order,
// and takes the lock once for all of them; after a slow read it claims one at a time, so that
// the search gets each as soon as it is read. Per-folder hand-overs spent a quarter of the time
// in futex calls, and a lone worker was slower than reading in place (1.15 s against 0.68 s).
// ./bench/run search, 2 cores. On ./bench/run peers' 40,200 folders, 15 cores, 11 rounds (load
// 10): 64 took 0.86 s best against 0.38 s with 16, the first runs holding the tree's top.
constexpr int kFastRun = 16;
// On a fast disk the taker is woken when its folder and this many more are read (or the workers
// are out of work), not for each folder; after a slow read at once. ./bench/run search, 2 cores.
// ./bench/run peers' 40,200 folders, 15 cores, 11 rounds (load 10): 8 0.36 s best (median 0.40),
// 32 0.38 (0.42), within the noise.
constexpr int kTakerRun = 32;
// The search takes the folders read in a row after its own in one go, this many at most, and
// lets go of them the same way: one lock for the run instead of one per folder. Per folder the
// search spent 0.07 s of 0.35 s waiting for the lock. ./bench/run peers, 40,200 folders, 15
// cores, 4 workers, 6 runs each (a busy machine): 1 0.29-0.52 s, 8 0.32-0.53 s, 32 0.30-0.40 s;
// on 2 cores all three 0.48-0.80 s. Again on 15 cores, 11 rounds (load 10): 128 0.42 s best
// (median 0.44), 32 0.38 (0.42).
constexpr int kHandOverRun = 32;
// Folders read ahead of the search and not taken yet, at most (the bytes they hold have their own
// limit, FolderReadAhead::Limits). With 256 the workers stood idle each time the search took the
// half back (kRefillWhenOneIn) on a tree of small folders. ./bench/run peers' trees, the command
// alone, 11 rounds taking turns (load 8 to 10), best (median): 40,200 folders of one file each,
// 15 cores: 256 0.38-0.42 s (0.42-0.45), 512 0.33 (0.40), 1024 0.33-0.35 (0.37-0.40), 2048 0.35
// (0.37); pinned to 2 cores: 256 0.58 (0.66-0.69), 1024 0.54 (0.64), 2048 0.54 (0.65); 200 files
// a folder the same with 256 and 1024 at both core counts.
constexpr int kFoldersAhead = 1024;
// Listings the search is done with are kept, this many at most and each up to this size, for
// the workers to read the next folders into: the search's thread freed every listing a worker
// had allocated (a sixth of its time on ./bench/run peers' 40,200 folders, 15 cores, in the
// allocator's free). A few hundred cover the folders taken between two claims; a listing of a
// few dozen entries fits in 4 KiB, and a bigger one is freed as before so that the limit of
// bytes still counts what a folder needs.
constexpr std::size_t kSpareListings = 256;
constexpr std::size_t kSpareListingBytes = 4096;
// Once the read-ahead was full, workers sleep until the search has taken this part of it back
// (folders and bytes), and then read a run, instead of one folder per folder taken.
// ./bench/run search, 2 cores.
constexpr int kRefillWhenOneIn = 2;
// The taker looks at its folder by itself this often, woken or not. It has to: no worker wakes
// it for every folder read (kTakerRun), and keepWaiting, the window's message pump with its stop
// button, runs only from this look. With a plain wait instead of a wait_for the search stalls
// on a fast disk and the window freezes on a share that stopped answering. ./bench/run search
// and ./bench/run remote, 2 cores.
constexpr auto kTakerLook = std::chrono::milliseconds(10);
// A wait as short as a local disk's read runs no pump; from this long on it runs every
// kTakerLook. It is also how long the taker lets its folder wait for a free worker before it
// starts one more for it. ./bench/run search, 2 cores (no pump on the fast disk).
constexpr auto kPumpAfter = std::chrono::milliseconds(30);
// The table of reads under way (every search's, ReadsUnderWay) is cut into this many parts,
// each under its own lock, told by the folder's path: each worker takes that lock twice per
// folder, and with one lock for all, two thirds of the command's futex calls were workers
// waiting for it. ./bench/run peers, 40,200 folders of one file each, 15 cores, 4 workers
// (perf record -e syscalls:sys_enter_futex).
constexpr std::size_t kReadShards = 16;
// A worker waiting for another search's read of the same folder looks this often whether its
// own search still wants the folder.
constexpr auto kFollowerLook = std::chrono::milliseconds(20);
// The end of a search waits this long for its workers to leave: a read under way on a healthy
// disk ends well within it; one that does not is stuck in the file system and stays behind.
constexpr auto kEndWait = std::chrono::milliseconds(200);
}  // namespace tuning

}  // namespace qm::readahead
