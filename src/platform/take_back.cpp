// When the names of a block and its mutex are left over, and taking them back: the one rule of
// the client library and the host, over the claims that each OS file gives. No OS header here.
#include <cstddef>

#include "mirq_tv/protocol.h"
#include "platform/platform.h"

namespace {

// A block without an owner in its header and nobody holding it is left over only once it has
// not changed for this long: its maker may be in the moment between making it and holding it,
// or a client of an older release that holds no lock, between making it and writing the header.
constexpr uint64_t TV_HEADERLESS_GRACE_MS = 5000;

enum class Owner { ended, running, unknown };

// What the claimed block's header says of its owner. Only nobody holding the block brings us
// here: the owner's process id can then only make the rule more careful, except where no lock
// tells anything, for the objects of clients that hold none.
Owner block_owner(NameClaim* block, const TakeBackFacts& facts) {
    uint32_t pid = 0;
    if (!platform_name_claim_read(block, offsetof(SharedFrameBlock, owner_pid), &pid, sizeof pid) || pid == 0)
        return Owner::unknown;
    if (facts.made_names) return Owner::ended;
    if (facts.ended_owner != 0 && pid == facts.ended_owner) return Owner::ended;
    // Every session of this process holds its block: an unheld one of this id is an earlier
    // process's that had the same id.
    if (pid == platform_process_id()) return Owner::ended;
    return platform_process_exists(pid) ? Owner::running : Owner::ended;
}

// Claims of a pair, given up however the take-back ends.
struct PairClaim {
    NameClaim* block = nullptr;
    NameClaim* mutex = nullptr;
    ~PairClaim() {
        platform_name_claim_release(mutex);
        platform_name_claim_release(block);
    }
};

TakeBackResult claim_refused(ClaimResult result, TakeBackResult os_failure) {
    return result == ClaimResult::failed ? os_failure : TakeBackResult::in_use;
}

}  // namespace

TakeBackResult platform_take_back_names(const std::u16string& block_name, const std::u16string& mutex_name,
                                        const TakeBackFacts& facts, bool* removed) {
    if (removed != nullptr) *removed = false;
    PairClaim claims;
    // Always the block first, so that two processes taking back the same names never each hold half.
    const ClaimResult block = platform_name_claim(block_name, false, claims.block);
    if (block != ClaimResult::absent && block != ClaimResult::claimed)
        return claim_refused(block, TakeBackResult::block_failed);
    const ClaimResult mutex = platform_name_claim(mutex_name, true, claims.mutex);
    if (mutex != ClaimResult::absent && mutex != ClaimResult::claimed)
        return claim_refused(mutex, TakeBackResult::mutex_failed);
    const Owner owner = claims.block != nullptr ? block_owner(claims.block, facts) : Owner::unknown;
    if (owner == Owner::running) return TakeBackResult::in_use;
    if (claims.block != nullptr && owner == Owner::unknown &&
        platform_name_claim_age_ms(claims.block) < TV_HEADERLESS_GRACE_MS)
        return TakeBackResult::in_use;
    // A mutex tells no owner: its block's does, or, without one, its age as for a headerless block.
    if (claims.mutex != nullptr && owner != Owner::ended &&
        platform_name_claim_age_ms(claims.mutex) < TV_HEADERLESS_GRACE_MS)
        return TakeBackResult::in_use;
    for (NameClaim* claim : {claims.block, claims.mutex}) {
        if (claim == nullptr) continue;
        if (!platform_name_claim_remove(claim)) return TakeBackResult::in_use;
        if (removed != nullptr) *removed = true;
    }
    return TakeBackResult::free;
}
