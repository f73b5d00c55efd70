// Timestamps: milliseconds since 1970-01-01 UTC.
#pragma once

#include <cstdint>
#include <string>

class SDateTime {
public:
    SDateTime() = default;
    explicit SDateTime(int64_t msSinceEpoch) : m_ms(msSinceEpoch) {}

    static SDateTime GetCurrentDateTime();
    // Local-time fields to a timestamp (the server's time zone).
    static bool FromLocal(int year, int month, int day, int hour, int minute, int second, int ms, SDateTime& out);

    int64_t Milliseconds() const { return m_ms; }
    bool IsNull() const { return m_ms == 0; }
    // ISO 8601 in UTC with milliseconds, e.g. 2026-12-12T18:09:51.123Z
    std::string ToIso8601() const;
    static bool FromIso8601(const std::string& text, SDateTime& out);

    friend auto operator<=>(const SDateTime&, const SDateTime&) = default;

private:
    int64_t m_ms = 0;
};
