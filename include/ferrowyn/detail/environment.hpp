#pragma once
// The FWN_ environment variables: reading their values, and the record of the values refused.

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferrowyn::detail {

/// The text of an environment variable, or nullopt when it is unset or empty (an empty value
/// counts as unset, as shells make it easy to export one by accident).
inline std::optional<std::string> environment_value(const char* variable) {
    const char* text = std::getenv(variable);
    if (text == nullptr || *text == '\0') return std::nullopt;
    return std::string(text);
}

/// The value of a non-empty text of decimal digits only, or nullopt for any other text and for
/// values beyond 2^64 - 1.
inline std::optional<std::uint64_t> parse_decimal(std::string_view text) noexcept {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        if (__builtin_mul_overflow(value, 10u, &value) ||
            __builtin_add_overflow(value, std::uint64_t(c - '0'), &value))
            return std::nullopt;
    }
    return value;
}

/// Warnings about refused environment values, recorded by the code that reads each variable
/// (once per process) and taken by whoever reports them: the core never prints, and the Python
/// module turns each into a RuntimeWarning. Thread-safe.
class EnvironmentComplaints {
public:
    /// Records that `variable` held `value`, which is not `expected`, and that `used` took its
    /// place.
    void add(std::string_view variable, std::string_view value, std::string_view expected,
             std::string_view used) {
        std::string message;
        message.append(variable).append("='").append(value).append("' is invalid (expected ");
        message.append(expected).append("); using ").append(used);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back(std::move(message));
    }

    /// The messages recorded since the last call, oldest first; the record is emptied.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_messages, {});
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_messages;
};

/// The process-wide record, never destroyed (a variable may be read late in process exit).
inline EnvironmentComplaints& environment_complaints() {
    static EnvironmentComplaints& complaints = *new EnvironmentComplaints;
    return complaints;
}

}  // namespace ferrowyn::detail
