// Client of the router's M2M agent on "/tmp/.m2m.sock", one connection per
// message: client events, heartbeats, SMS requests and authorisation
// queries. Events and heartbeats are built (and the reported counters
// advanced) under the client-list lock, then queued in one capped FIFO that
// a sender thread empties in order, so a stuck agent never holds the lock
// or the timer thread.
#ifndef PORTAL_M2M_H
#define PORTAL_M2M_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "portal/client.h"

#define GX_M2M_SOCK "/tmp/.m2m.sock"
#define GX_HB_LINE 1200
#define GX_M2M_QUEUE_MAX 64

enum { GX_EVENT_AUTH = 1, GX_EVENT_HEARTBEAT = 2, GX_EVENT_LOGOUT = 3, GX_EVENT_NEW = 5 };

// Connects (at most 2 s), writes the whole text (at most 2 s), and when a
// reply buffer, size and time-out are given waits that long for a reply.
// Returns the bytes read when a reply came, else the write's result (-1
// after a failed write); 0 when there is no agent.
int gx_unix_send_read(const char *text, char *reply, size_t size, int timeout);

// Builds one client event and queues it; advances the reported counters.
void gx_status_send(gtclient_rec *c, int event);
// The text of one client event (fields 1, 3, 2 and, for event 1, 11 and 9)
// with its "\r\n"; advances the reported counters.
std::string gx_status_text(gtclient_rec *c, int event);

// The heartbeat line of one check: records are added until the next one
// would not fit in 1200 bytes with "\r\n"; then the line is queued and a
// new one started.
struct gx_hb_line {
  char text[GX_HB_LINE];
  int len;
  int count;
};
void gx_hb_begin(gx_hb_line *line);
void gx_status_hb(gx_hb_line *line, gtclient_rec *c, int event);
// Ends the line with "\r\n" and queues it when it holds anything.
void gx_hb_finish(gx_hb_line *line);

// Waits (a few seconds at most) until the events queued so far are sent,
// so that the agent sees a new client's event 5 before the SMS request or
// query that client's own request makes.
void gx_m2m_wait_queued(void);
// The authorisation query: true when the agent answers exactly "ok"
// within 3 seconds.
bool client_status_from_m2m(const uint8_t mac[6]);

// Starts the sender thread (once).
void gx_m2m_start(void);
// Waits until the queue is empty and nothing is being sent; false on
// time-out. For tests and the exit path.
bool gx_m2m_drain(int timeout_ms);

#endif
