// The reminder ledger: which reminders have rung, kept in settings.json under "reminded", so that
// each reminder rings once across both windows; and the command that raises a reminder's notification.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "main/records/records.hpp"

namespace tq {

inline constexpr const char* kRemindedKey = "reminded";
// The title of a notification that names none: the service's name.
inline constexpr const char* kNotificationTitle = "岚舟格";
// An entry older than this is dropped, so a reminder that stays due rings again about once a week.
inline constexpr std::int64_t kLedgerRetentionMs = 604800000;
// The most claims the ledger keeps, the newest: far inside the largest store whatever a page claims.
inline constexpr std::size_t kMaxLedgerEntries = 20000;

using Ledger = std::map<std::string, std::int64_t>;

// The ledger held in a settings value: empty unless `reminded` is an object whose every value is an
// integer in the signed 64-bit range (one bad entry empties it all).
Ledger ledger_of(const nlohmann::json& settings);

struct ClaimOutcome {
  std::vector<std::string> fresh;  // each key once, in the order of its first occurrence
  Ledger ledger;                   // with the fresh keys, pruned
};

// Claims `ids` at `now` (Unix milliseconds) against `ledger`: keys not held yet are stored and fresh,
// then entries claimed before now - 7 days are dropped, and beyond kMaxLedgerEntries the oldest (of
// equal claim times, the first in key order).
ClaimOutcome claim_keys(Ledger ledger, const std::vector<std::string>& ids, std::int64_t now);

// The settings value with `ledger` as its "reminded" member; any other value but an object becomes
// an object holding only the ledger.
nlohmann::json with_ledger(nlohmann::json settings, const Ledger& ledger);

// The claims of this run that settings.json does not hold because writing it failed; managed state
// of the application, registered at start.
struct UnwrittenClaims {
  std::mutex mutex;
  Ledger ledger;
};

// How long after a claim's answer its page may still be on the way to ringing it. The page rings its
// fresh keys in the same turn of its event loop in which the answer reaches it (the reminder pass
// awaits nothing in between), so all it needs is the answer's way into the web process and that one
// turn: milliseconds, a few seconds where a loaded machine starves the web process. A page that has
// not rung a claim this long after its answer has dropped it (its session changed meanwhile), and an
// end of its process later gives nothing back.
inline constexpr std::int64_t kRingWithinMs = 15000;

// The fresh keys answered to each window's page that it has not rung yet, in the order answered; a
// page rings one notification per fresh key, in that order. Managed state, registered at start.
struct UnrungClaims {
  struct Claim {
    std::string key;
    std::int64_t at;  // the claim time the ledger holds for it
  };
  std::mutex mutex;
  std::map<std::string, std::deque<Claim>, std::less<>> by_window;
};

// remind_claim: reads settings.json, claims, writes it back and answers {fresh}. When the file cannot
// be written, or is there but cannot be read (then it is left as it is), the claims stay in memory
// for the rest of the run, so a due reminder rings once anyway. The fresh keys count as not rung by
// the page of `window` (its label; empty: by no page) until it rings them.
// Fails only with kNoDataDirText, having read and written nothing.
base::Result<nlohmann::json> remind_claim(fw::App& app, const std::vector<std::string>& ids,
                                          std::string_view window = {});

// The page of `window` rang a reminder: the oldest of its claims not rung yet.
void note_rung(fw::App& app, std::string_view window);

// The web process of `window`'s page has ended: its claims of the last kRingWithinMs that it had not
// rung yet are given back (the ledger forgets them, in settings.json under the store's lock and in
// this run's memory), so that the page that replaces it rings them. Gives the keys given back.
std::vector<std::string> give_back_unrung(fw::App& app, std::string_view window);

// show_notification: the title (kNotificationTitle when absent) and body (empty when absent) as one
// desktop notification; answers {ok: true} whatever happens to it.
nlohmann::json show_notification(fw::App& app, const NotifyReq& req);

}  // namespace tq
