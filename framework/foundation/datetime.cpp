// Timestamps: the current time, local-time fields and the ISO 8601 text form.
#include "foundation/datetime.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

constexpr int64_t MsPerSecond = 1000;
constexpr int64_t MsPerDay = 86400 * MsPerSecond;

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool ValidFields(int year, int month, int day, int hour, int minute, int second, int ms) {
    // The month is checked before DaysInMonth is called, so the && short-circuit keeps days[month
    // - 1] in range; second 60 is refused.
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month) &&
           hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59 && ms >= 0 &&
           ms <= 999;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int month, int day) {
    // Counts years from March, so February and its leap day end the year; January and February
    // belong to the year before.
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // Trace 1970-01-01: year 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080; 4*146097
    // + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

// The inverse of DaysFromCivil.
void CivilFromDays(int64_t days, int64_t& year, int& month, int& day) {
    days += 719468;
    // Rounds down for days before the first era, as 189 does for years, because integer division
    // truncates toward zero.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

// Rounds toward negative infinity, unlike /: FloorDiv(-1, 86400000) is -1, not 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// Reads exactly `count` decimal digits at `pos`.
bool ReadDigits(const std::string& text, size_t& pos, size_t count, int& value) {
    // Fails without reading past the end; at most four digits are read, so value cannot overflow
    // an int.
    if (pos + count > text.size()) return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
}

bool Expect(const std::string& text, size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

SDateTime SDateTime::GetCurrentDateTime() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return SDateTime(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

bool SDateTime::FromLocal(int year, int month, int day, int hour, int minute, int second, int ms, SDateTime& out) {
    if (!ValidFields(year, month, day, hour, minute, second, ms)) return false;
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;  // let the time zone rules decide about daylight saving
    // mktime normalises the fields in place and applies the local zone, so the result is seconds
    // since the epoch in UTC.
    const std::time_t seconds = std::mktime(&fields);
    // -1 is also the last second of 1969 in UTC; only then does mktime leave the
    // (normalised) fields on that day.
    const bool lastSecondOf1969 = fields.tm_year == 69 && fields.tm_mon == 11 && fields.tm_mday == 31;
    if (seconds == static_cast<std::time_t>(-1) && !lastSecondOf1969) return false;
    // The milliseconds are added here because std::tm has no field for them.
    out = SDateTime(static_cast<int64_t>(seconds) * MsPerSecond + ms);
    return true;
}

std::string SDateTime::ToIso8601() const {
    // For m_ms = -1: days -1, msOfDay 86399999, giving 1969-12-31T23:59:59.999Z rather than a
    // negative time of day.
    const int64_t days = FloorDiv(m_ms, MsPerDay);
    int64_t msOfDay = m_ms - days * MsPerDay;
    int64_t year;
    int month, day;
    CivilFromDays(days, year, month, day);
    const int hour = static_cast<int>(msOfDay / 3600000);
    msOfDay %= 3600000;
    const int minute = static_cast<int>(msOfDay / 60000);
    msOfDay %= 60000;
    const int second = static_cast<int>(msOfDay / 1000);
    const int ms = static_cast<int>(msOfDay % 1000);
    char buffer[64];
    // The widths are minimums, so a year outside 0..9999 prints with more digits or a sign.
    std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<long long>(year), month, day,
                  hour, minute, second, ms);
    return buffer;
}

// Accepts "YYYY-MM-DDTHH:MM:SS[.fraction]Z"; digits of the fraction after the
// third are dropped.
bool SDateTime::FromIso8601(const std::string& text, SDateTime& out) {
    size_t pos = 0;
    // ms starts at 0 because the fraction is optional and is only added to.
    int year, month, day, hour, minute, second, ms = 0;
    if (!ReadDigits(text, pos, 4, year) || !Expect(text, pos, '-') || !ReadDigits(text, pos, 2, month) ||
        !Expect(text, pos, '-') || !ReadDigits(text, pos, 2, day) || !Expect(text, pos, 'T') ||
        !ReadDigits(text, pos, 2, hour) || !Expect(text, pos, ':') || !ReadDigits(text, pos, 2, minute) ||
        !Expect(text, pos, ':') || !ReadDigits(text, pos, 2, second))
        return false;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        size_t digits = 0;
        int scale = 100;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // "…:05.1239Z": 1*100 + 2*10 + 3*1 = 123 ms; the fourth digit is read but ignored.
            if (digits < 3) ms += (text[pos] - '0') * scale;
            scale /= 10;
            ++digits;
            ++pos;
        }
        // A dot with no digits after it is refused.
        if (digits == 0) return false;
    }
    // Nothing may follow the Z: no offset, space or other text.
    if (!Expect(text, pos, 'Z') || pos != text.size()) return false;
    // Checked after parsing so that impossible dates such as 2023-02-29 or year 0000 are refused,
    // although every field has the right width.
    if (!ValidFields(year, month, day, hour, minute, second, ms)) return false;
    const int64_t days = DaysFromCivil(year, month, day);
    // Converts as UTC without the local zone, unlike FromLocal.
    out = SDateTime(((days * 24 + hour) * 60 + minute) * 60 * MsPerSecond + second * MsPerSecond + ms);
    return true;
}
