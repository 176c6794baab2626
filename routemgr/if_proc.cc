/*
 * Reads traffic counters and the forwarding state from text files under /proc. For the counters,
 * the header picks a column table, each later line is split into name and numbers, and the numbers
 * go into the interface's record in the table's order. The functions that take an open file do the
 * parsing, and thin wrappers open the real paths, so the parsing works on any file of the same
 * format.
 */
#include "routemgr/if_proc.h"

#include <ctype.h>
#include <errno.h>
#include <string.h>

#include "routemgr/interface.h"
#include "shell/log.h"

#define PROC_NET_DEV "/proc/net/dev"
#define PROC_NET_SNMP "/proc/net/snmp"
#define PROC_IPV4_FORWARD "/proc/sys/net/ipv4/ip_forward"
#define PROC_LINE_SIZE 1024

using stat_field = uint32_t if_stats::*;

// The order of fields is the order of columns in the file; an entry out of place would put a
// counter into the wrong field. count says how many of the 16 slots are used.
struct proc_dev_columns {
  int count;
  stat_field fields[16];
};

static constexpr proc_dev_columns layout3 = {
    16,
    {&if_stats::rx_bytes, &if_stats::rx_packets, &if_stats::rx_errors, &if_stats::rx_dropped, &if_stats::rx_fifo_errors,
     &if_stats::rx_frame_errors, &if_stats::rx_compressed, &if_stats::rx_multicast, &if_stats::tx_bytes,
     &if_stats::tx_packets, &if_stats::tx_errors, &if_stats::tx_dropped, &if_stats::tx_fifo_errors,
     &if_stats::collisions, &if_stats::tx_carrier_errors, &if_stats::tx_compressed}};

static constexpr proc_dev_columns layout2 = {
    13,
    {&if_stats::rx_bytes, &if_stats::rx_packets, &if_stats::rx_errors, &if_stats::rx_dropped, &if_stats::rx_fifo_errors,
     &if_stats::rx_frame_errors, &if_stats::tx_bytes, &if_stats::tx_packets, &if_stats::tx_errors,
     &if_stats::tx_dropped, &if_stats::tx_fifo_errors, &if_stats::collisions, &if_stats::tx_carrier_errors}};

// This oldest form has no byte columns, so its first number is a packet count.
static constexpr proc_dev_columns layout1 = {
    11,
    {&if_stats::rx_packets, &if_stats::rx_errors, &if_stats::rx_dropped, &if_stats::rx_fifo_errors,
     &if_stats::rx_frame_errors, &if_stats::tx_packets, &if_stats::tx_errors, &if_stats::tx_dropped,
     &if_stats::tx_fifo_errors, &if_stats::collisions, &if_stats::tx_carrier_errors}};

int proc_dev_layout(const char *header) {
  // The order of the tests matters: a header with "compressed" also has "bytes", and would be
  // taken for layout 2 if that were tested first.
  if (strstr(header, "compressed")) return PROC_DEV_LAYOUT_3;
  if (strstr(header, "bytes")) return PROC_DEV_LAYOUT_2;
  return PROC_DEV_LAYOUT_1;
}

char *proc_dev_split_name(char *line, char *name, size_t size) {
  while (*line == ' ') line++;
  // The last colon ends the name, so the alias line "eth0:1: 500" gives "eth0:1". The counters may
  // follow the colon without a space.
  char *colon = strrchr(line, ':');
  if (!colon) return nullptr;
  size_t len = static_cast<size_t>(colon - line);
  if (len > size - 1) len = size - 1;
  memcpy(name, line, len);
  name[len] = '\0';
  return colon + 1;
}

// The kernel's counters are 64-bit; the records keep their low 32 bits, as
// a 32-bit counter would have wrapped.
static bool next_counter(const char **cursor, uint32_t *value) {
  const char *p = *cursor;
  while (*p && isspace(static_cast<unsigned char>(*p))) p++;
  // Without a digit the cursor and the value stay as they were. Otherwise the sum wraps:
  // 4294967301 is stored as 5.
  if (!isdigit(static_cast<unsigned char>(*p))) return false;
  uint32_t v = 0;
  while (isdigit(static_cast<unsigned char>(*p))) v = v * 10u + static_cast<uint32_t>(*p++ - '0');
  *value = v;
  *cursor = p;
  return true;
}

void proc_dev_parse_counters(struct interface *ifp, const char *counters, int layout) {
  const proc_dev_columns &cols = layout == PROC_DEV_LAYOUT_3   ? layout3
                                 : layout == PROC_DEV_LAYOUT_2 ? layout2
                                                               : layout1;
  // Counters that the layout has no column for are set to 0, so no older value lingers in them.
  if (layout != PROC_DEV_LAYOUT_3) ifp->stats.rx_multicast = 0;
  if (layout == PROC_DEV_LAYOUT_1) ifp->stats.rx_bytes = ifp->stats.tx_bytes = 0;
  for (int i = 0; i < cols.count; i++) {
    uint32_t v;
    // On a short line the remaining fields keep their earlier values.
    if (!next_counter(&counters, &v)) break;
    ifp->stats.*cols.fields[i] = v;
  }
}

// One line into buf; the rest of an over-long line is dropped. False at
// the end of the file.
static bool proc_read_line(FILE *fp, char *buf, size_t size) {
  if (!fgets(buf, static_cast<int>(size), fp)) return false;
  // No newline means the line was longer than the buffer or was the last one. Reading on to its
  // end makes the next call start at a true line start.
  if (!strchr(buf, '\n')) {
    int c;
    while ((c = getc(fp)) != EOF && c != '\n') {
    }
  }
  return true;
}

void ifstat_update_file(FILE *fp) {
  char buf[PROC_LINE_SIZE];
  if (!proc_read_line(fp, buf, sizeof buf)) return;
  // The first header line is passed over; this second one names the columns.
  if (!proc_read_line(fp, buf, sizeof buf)) return;
  int layout = proc_dev_layout(buf);
  while (proc_read_line(fp, buf, sizeof buf)) {
    char name[INTERFACE_NAMSIZ + 1];
    const char *counters = proc_dev_split_name(buf, name, sizeof name);
    if (!counters || !name[0]) continue;
    proc_dev_parse_counters(if_get_by_name(name), counters, layout);
  }
}

int ifstat_update_proc(void) {
  FILE *fp = fopen(PROC_NET_DEV, "re");
  if (!fp) {
    olog_warn("Can't open proc file %s: %s", PROC_NET_DEV, strerror(errno));
    return -1;
  }
  ifstat_update_file(fp);
  fclose(fp);
  return 0;
}

static void proc_skip_line(FILE *fp) {
  int c;
  while ((c = getc(fp)) != EOF && c != '\n') {
  }
}

int ipforward_file(FILE *fp) {
  proc_skip_line(fp);
  // The skipped line holds the column titles. Five bytes of the next are enough for "Ip: 1", which
  // means forwarding; "Ip: 2" means not forwarding and gives 0.
  char buf[6] = {0};
  size_t n = fread(buf, 1, 5, fp);
  buf[n] = '\0';
  int value = 0;
  if (sscanf(buf, "Ip: %d", &value) != 1) value = 0;
  return value == 1 ? 1 : 0;
}

int ipforward(void) {
  FILE *fp = fopen(PROC_NET_SNMP, "re");
  if (!fp) return -1;
  int on = ipforward_file(fp);
  fclose(fp);
  return on;
}

int ipforward_on(void) {
  FILE *fp = fopen(PROC_IPV4_FORWARD, "we");
  if (!fp) return -1;
  fwrite("1\n", 1, 2, fp);
  fclose(fp);
  // Reads the state back, so a write the kernel refused shows up as 0 and not as success.
  return ipforward();
}
