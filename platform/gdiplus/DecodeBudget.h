#pragma once
// The memory one paint's decode may use: the decoded buffer at the scale actually decoded plus
// the decoder's own working memory. A picture that would need more is refused before anything is
// allocated, with the reason in the last error, and the panel shows white.

#include <cstdint>

inline constexpr std::int64_t DecodeBudgetBytes = std::int64_t{512} << 20;
