// What one LAN client may take of the portal: its share of the web
// server's connections and its rate of SMS code requests, with a total
// rate for all clients together.
#ifndef PORTAL_LIMITS_H
#define PORTAL_LIMITS_H

#include <netinet/in.h>
#include <stdint.h>

#define GX_CONN_PER_CLIENT 16  // of the web server's connections
// When all connections are taken, a newcomer makes the one that has waited
// longest for its head give way -- unless a connection from the
// newcomer's own address was shut down for another within the pause: that
// newcomer is refused and closes nobody. Senders who reconnect the moment they are cut then
// cannot churn the connections faster than an honest client sends its
// head, while a fresh address still always makes room.
#define GX_CONN_EVICT_PAUSE_MS 1000
// A code request counts against the client's address and against the MAC
// of its record: a second one within the gap to either is refused, so a
// host that takes many addresses still gets one code a gap. A host that
// changes its MAC too looks like new clients; clients behind one device
// that rewrites MACs share one gap.
// Logins and logouts an address may begin in a minute (nobody clicks
// faster by hand): beyond, it is answered busy at once, and its
// connections of the next GX_CHANGE_SHUN_MS are closed at accept.
#define GX_CHANGES_PER_MINUTE 6
#define GX_CHANGE_SHUN_MS 1000
#define GX_SMS_CLIENT_GAP 60  // seconds between codes for one address or MAC
#define GX_SMS_PER_MINUTE 10  // codes for all clients together

// Takes one of the address's connections; false beyond its share.
bool gx_conn_take(in_addr_t ip);
void gx_conn_give(in_addr_t ip);
// Whether a newcomer from the address may make room at `now_ms` (monotonic).
bool gx_conn_may_evict(in_addr_t ip, int64_t now_ms);
// Notes that a connection from the address was shut down for another.
void gx_conn_evicted(in_addr_t ip, int64_t now_ms);
// A login or logout of the address begins: false while another of the same
// address is in flight. Counted in the address's recent changes.
bool gx_change_take(in_addr_t ip);
// Where the address's next change waits, lowest first, or -1 while one of
// its own is in flight: fewer changes begun in the last minute first, then
// the one whose last change lies further back (none before any), so a
// host that keeps changing waits behind a newcomer.
// With the MAC of the address's record (or null), the worse of the two
// counts: a host taking turns at several addresses waits as one.
int64_t gx_change_rank(in_addr_t ip, const uint8_t *mac = nullptr);
// A change begun for the record with this MAC.
void gx_change_note_mac(const uint8_t mac[6]);
// Where the address stands for a place in a full queue, lowest best: as
// gx_change_rank, whether or not a change of its own is in flight.
uint64_t gx_change_standing(in_addr_t ip, const uint8_t *mac = nullptr);
// The rank its change in flight began with: its place in the firewall's
// turns.
uint64_t gx_change_turn_rank(in_addr_t ip);
void gx_change_give(in_addr_t ip);
// Whether the address has begun its minute's changes already.
bool gx_change_over_rate(in_addr_t ip);
// The accept number of the address's latest change begun (0: none known),
// and the note of a change begun: an older one met later is superseded.
uint64_t gx_change_last_seq(in_addr_t ip);
void gx_change_seq(in_addr_t ip, uint64_t seq);
// The address's connections are closed at accept until now_ms + the shun
// time; and whether one accepted at now_ms is to be closed so.
void gx_conn_shun(in_addr_t ip, int64_t now_ms);
bool gx_conn_shunned(in_addr_t ip, int64_t now_ms);
// Both of a login's or logout's holds: a place in the table's share for
// changes on connection `slot` (none when slot < 0), then the address's
// turn. False, with neither kept, when either is taken. The calling
// thread's firewall turns then wait by the address's recent changes.
struct gx_slot_table;
bool gx_change_enter(gx_slot_table *t, int slot, in_addr_t ip);
void gx_change_leave(gx_slot_table *t, int slot, in_addr_t ip);
// Whether a code may go to the client at `now` (seconds); counts it if so.
bool gx_sms_allow(in_addr_t ip, const uint8_t mac[6], int64_t now);
// Forgets every count.
void gx_limits_reset(void);

#endif
