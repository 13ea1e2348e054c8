// The value a page reads from an `http` or `upload` answer's data.
#pragma once

#include <nlohmann/json.hpp>

#include "main/records/records.hpp"

namespace tq::testing {

// A discarded value when the text is not JSON, which no expected value equals.
inline nlohmann::json data_of(const HttpResp& r) { return nlohmann::json::parse(r.data, nullptr, false); }

}  // namespace tq::testing
