// The time zones the "time zone" command offers: each POSIX TZ word with
// its help label (the standard offset from UTC and places that use it).
#ifndef CLI_SERVICES_NTP_ZONES_H
#define CLI_SERVICES_NTP_ZONES_H

struct ntp_zone {
  const char *word;
  const char *label;
};

#define NTP_ZONE_COUNT 53u
extern const ntp_zone ntp_zones[NTP_ZONE_COUNT];

#endif
