// Calendar conversion and the VTime front ends shared by both builds.
#include "VOsLayer.h"

namespace velmo {

int64_t VTime::Now() { return OsUnixTime(); }

uint64_t VTime::TickMs() { return OsMonotonicMs(); }

void VTime::ToCivil(uint64_t seconds, VCivilTime* out) {
  if (!out) return;
  const uint64_t days = seconds / 86400;
  const uint32_t rest = uint32_t(seconds % 86400);
  // Days to civil date on the proleptic Gregorian calendar: shift the epoch
  // to 0000-03-01 so that leap days end each 4-, 100- and 400-year cycle.
  const uint64_t z = days + 719468;
  const uint64_t era = z / 146097;
  const uint32_t doe = uint32_t(z - era * 146097);                        // [0, 146096]
  const uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);           // [0, 365]
  const uint32_t mp = (5 * doy + 2) / 153;                                // March-based month
  const uint32_t day = doy - (153 * mp + 2) / 5 + 1;
  const uint32_t month = mp < 10 ? mp + 3 : mp - 9;
  uint64_t year = era * 400 + yoe + (month <= 2 ? 1 : 0);
  if (year > 0x7fffffff) year = 0x7fffffff;
  out->year = int(year);
  out->month = int(month);
  out->day = int(day);
  out->hour = int(rest / 3600);
  out->minute = int(rest / 60 % 60);
  out->second = int(rest % 60);
}

}  // namespace velmo
