// Names of QMI messages by service and the verbose dump of a message
// (hex bytes, decoded headers and TLVs). Secrets (PINs, passwords) are
// shown as "xx" in both parts of the dump.
#ifndef CELLULAR_COMMON_QMI_NAMES_H
#define CELLULAR_COMMON_QMI_NAMES_H

#include <stddef.h>
#include <stdint.h>

struct qmi_name_row {
  uint32_t id;
  const char *name;
};

enum class qmi_slice { CTL, FLAGS, DMS, NAS, WDS, WMS, WDA, UIM, QOS, COEX };

extern const qmi_name_row qmi_message_names[];
extern const size_t qmi_message_names_count;

// A manager's message names: rows in qmi_slice order, how many rows each
// slice has (0 for a slice it lacks), and which slice names a service's
// messages in the dump (false: the dump prints "PDS/QOS/CTL/unknown!").
struct qmi_name_table {
  const qmi_name_row *rows;
  size_t slice_sizes[10];
  bool (*slice_of)(uint8_t service, qmi_slice *slice);
};
// harvon-CM's table: the default.
extern const qmi_name_table qmi_default_names;
// The table the dump names messages with; null restores the default.
void qmi_set_name_table(const qmi_name_table *table);

// Rows of one service's slice in the table in force.
const qmi_name_row *qmi_slice_rows(qmi_slice slice, size_t *count);
// Rows of one slice of the given table.
const qmi_name_row *qmi_table_slice(const qmi_name_table *table, qmi_slice slice, size_t *count);

// First row of the slice whose id matches and whose name contains suffix
// (any row when suffix is null); otherwise "unknow_%x" of the id.
const char *qmi_name_lookup(const qmi_name_row *rows, size_t count, uint32_t id, const char *suffix);

// 1 after -v.
extern int debug_qmi;

// Logs the message when debug_qmi is set: its bytes, then its headers and TLVs.
void dump_qmi(const uint8_t *msg, size_t len);

#endif
