// Start-up of the edge program, in the order the client needs: defaults,
// state, key, command line and options, daemon, name server, TAP device,
// privileges, transform key, sockets, first registration, loop.
#include "overlay/edge_start.h"

#include <arpa/inet.h>
#include <errno.h>
#include <getopt.h>
#include <grp.h>
#include <limits.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/number.h"
#include "overlay/edge_seams.h"
#include "overlay/qiv.h"
#include "overlay/qiv_secrets.h"

// Turns the command line into a running client. name_client_main joins the arguments and the
// contents of any @file into one string, splits it at blanks and lets edge_parse_options fill
// edge_options and the client state. The options serve the start alone, while the state goes on
// into the loop. The order matters: files named by relative paths are read before daemon() changes
// the directory, and the TAP device is opened before the user id changes.
#define QIV_MODULE "name_client"

namespace {

// Cuts src to size - 1 characters and terminates it, so an overlong option value is shortened
// without a message.
void copy_text(char *dst, size_t size, const char *src) { snprintf(dst, size, "%s", src); }

// Each long name yields the letter of its short form, so both share one case in
// edge_parse_options. The zero entry ends the table.
constexpr struct option kLongOptions[] = {{"community", required_argument, nullptr, 'c'},
                                          {"help", no_argument, nullptr, 'h'},
                                          {"verbose", no_argument, nullptr, 'v'},
                                          {"tun-device", required_argument, nullptr, 'd'},
                                          {"euid", required_argument, nullptr, 'u'},
                                          {"egid", required_argument, nullptr, 'g'},
                                          {"name-server-list", required_argument, nullptr, 'l'},
                                          {nullptr, 0, nullptr, 0}};

}  // namespace

void edge_options_defaults(edge_options *opts) {
  // Zero carries meaning here: an empty ip_addr ends the start with the usage text, uid and gid
  // both 0 leave the ids alone, and local_port 0 lets the kernel pick a port.
  memset(opts, 0, sizeof *opts);
  copy_text(opts->device, sizeof opts->device, "edge0");
  copy_text(opts->ip_mode, sizeof opts->ip_mode, "static");
  // kept: the usage text shows 255.255.255.0, but configurations in use
  // rely on this default.
  copy_text(opts->netmask, sizeof opts->netmask, "255.0.0.0");
  opts->mgmt_port = MGMT_PORT_DEFAULT;
  // print_usage writes this number out separately, so the two have to change together.
  opts->mtu = 1400;
}

// Appends the file's lines to cmdline, which must already hold a terminated string. On failure the
// lines added so far stay in it, so the caller has to give up the whole command line.
int read_param_file(const char *path, char *cmdline, size_t size) {
  struct stat st;
  if (stat(path, &st) != 0) {
    if (errno == ENOENT)
      QIV_TRACE(TRACE_ERROR, "parameter file %s not found/unable to access\n", path);
    else
      QIV_TRACE(TRACE_ERROR, "cannot stat file %s, errno=%d\n", path, errno);
    return -1;
  }
  FILE *fd = fopen(path, "rbe");
  if (!fd) {
    QIV_TRACE(TRACE_ERROR, "Unable to open parameter file '%s' (%d)...\n", path, errno);
    return -1;
  }
  char line[EDGE_PARAM_LINE_SIZE];
  int rc = 0;
  while (fgets(line, sizeof line, fd)) {
    // A # starts a comment anywhere in the line, even inside a value: -d edge1 # lan leaves -d
    // edge1 once the blanks are trimmed.
    char *p = strchr(line, '#');
    if (p) *p = '\0';
    line[strcspn(line, "\r\n")] = '\0';
    // kept: blanks only, not tabs, are trimmed; parameter files in use
    // read as they always have.
    char *start = line;
    while (*start == ' ') start++;
    size_t l = strlen(start);
    while (l > 0 && start[l - 1] == ' ') start[--l] = '\0';
    if (strchr(start, '@')) {
      QIV_TRACE(TRACE_ERROR, "@file in file nesting is not supported\n");
      rc = -1;
      break;
    }
    size_t used = strlen(cmdline);
    // The 2 stands for the joining blank and the terminator. With size 100 and used 90, a text of
    // 7 characters gives 99 and fits, while 8 gives 100 and is refused, so at least one byte stays
    // spare.
    if (used + l + 2 >= size) {
      QIV_TRACE(TRACE_ERROR, "too many argument");
      rc = -1;
      break;
    }
    // An empty line adds just this blank, which split_cmdline_args skips.
    cmdline[used] = ' ';
    memcpy(cmdline + used + 1, start, l + 1);
  }
  // A read error is not the end of the file: half a file is not the file.
  if (rc == 0 && ferror(fd)) {
    QIV_TRACE(TRACE_ERROR, "Unable to read parameter file '%s' (%d)...\n", path, errno);
    rc = -1;
  }
  fclose(fd);
  return rc;
}

// cmdline must have EDGE_CMDLINE_SIZE bytes. The program name goes in first because getopt_long
// starts at the second word. From here on blanks alone separate words, so quoting done in the
// shell no longer counts.
int edge_build_cmdline(int argc, char **argv, char *cmdline) {
  cmdline[0] = '\0';
  if (!argv || !argv[0]) {
    log_line("Windows service. argv = NULL.");
    return 0;
  }
  copy_text(cmdline, EDGE_CMDLINE_SIZE, argv[0]);
  for (int i = 1; i < argc && argv[i]; i++) {
    if (argv[i][0] == '@') {
      // The file's words take the place of the @ argument, so order is kept: a -s after the @file
      // overrides one inside it.
      if (read_param_file(argv[i] + 1, cmdline, EDGE_CMDLINE_SIZE) != 0) return -1;
      continue;
    }
    size_t used = strlen(cmdline), l = strlen(argv[i]);
    if (used + l + 2 >= EDGE_CMDLINE_SIZE) {
      log_line("too many argument");
      return -1;
    }
    cmdline[used] = ' ';
    memcpy(cmdline + used + 1, argv[i], l + 1);
  }
  size_t l = strlen(cmdline);
  while (l > 0 && cmdline[l - 1] == ' ') cmdline[--l] = '\0';
  return 0;
}

// Returns a null-terminated list of separately allocated words, to be released with
// free_cmdline_args. If memory runs out it frees what it has and returns null, with the count left
// at 0.
char **split_cmdline_args(const char *text, int *count) {
  *count = 0;
  size_t cap = 16, n = 0;
  char **words = static_cast<char **>(calloc(cap + 1, sizeof *words));
  if (!words) {
    log_line("Unable to allocate memory");
    return nullptr;
  }
  const char *p = text;
  while (*p) {
    while (*p == ' ') p++;
    if (!*p) break;
    size_t l = strcspn(p, " ");
    if (n == cap) {
      // Doubles the list from 16 to 32 words and so on, with one slot more than cap for the
      // closing null.
      char **more = static_cast<char **>(realloc(words, (cap * 2 + 1) * sizeof *words));
      if (!more) {
        log_line("Unable to re-allocate memory");
        free_cmdline_args(words, static_cast<int>(n));
        return nullptr;
      }
      words = more;
      cap *= 2;
    }
    words[n] = strndup(p, l);
    if (!words[n]) {
      log_line("Unable to allocate memory");
      free_cmdline_args(words, static_cast<int>(n));
      return nullptr;
    }
    // realloc does not clear the slots it adds, so the closing null is written after each word.
    words[++n] = nullptr;
    p += l;
  }
  *count = static_cast<int>(n);
  return words;
}

void free_cmdline_args(char **words, int count) {
  if (!words) return;
  for (int i = 0; i < count; i++) free(words[i]);
  free(words);
}

int scan_addr(char *addr, size_t addr_size, char *mode, size_t mode_size, const char *text) {
  const char *colon = strchr(text, ':');
  if (!colon) {
    snprintf(addr, addr_size, "%s", text);
    return -1;
  }
  size_t ml = static_cast<size_t>(colon - text);
  // A mode that is too long is cut to leave room for its terminator, so mode_size must be at least
  // 1.
  if (ml >= mode_size) ml = mode_size - 1;
  memcpy(mode, text, ml);
  mode[ml] = '\0';
  snprintf(addr, addr_size, "%s", colon + 1);
  return 0;
}

edge_parse edge_parse_options(name_client_state *state, edge_options *opts, int argc, char **argv) {
#ifdef __GLIBC__
  // glibc takes 0 as a request to reset its scanner completely; elsewhere the scan starts at the
  // first word after the program name.
  optind = 0;
#else
  optind = 1;
#endif
  int opt;
  // optarg points into the word list, which the caller frees later, so each case copies or parses
  // the value at once and keeps no pointer to it.
  while ((opt = getopt_long(argc, argv, "K:k:a:bc:Eu:g:m:M:s:d:l:p:S:fvhrt:", kLongOptions, nullptr)) != -1) {
    switch (opt) {
      case 'a': scan_addr(opts->ip_addr, sizeof opts->ip_addr, opts->ip_mode, sizeof opts->ip_mode, optarg); break;
      // kept: accepted and ignored; the community is fixed and the key comes
      // from the environment or the setting, never from the command line.
      case 'c':
      case 'k':
      case 'K': break;
      case 'b': state->re_resolve_name_server = 1; break;
      case 'd': copy_text(opts->device, sizeof opts->device, optarg); break;
      case 's':
        if (opts->netmask_given) log_line("Multiple subnet masks supplied.");
        copy_text(opts->netmask, sizeof opts->netmask, optarg);
        opts->netmask_given = 1;
        break;
      case 'l':
        // This result ends the program without the usage text, unlike a refused number. The test
        // also keeps the index below inside the host table.
        if (state->name_server_count >= NAME_SERVER_MAX) {
          log_line("Too many name servers!\n");
          return edge_parse::fail;
        }
        copy_text(state->name_server_hosts[state->name_server_count], NAME_SERVER_HOST_SIZE, optarg);
        log_line("Adding name server[%u] = %s\n", state->name_server_count,
                 state->name_server_hosts[state->name_server_count]);
        state->name_server_count++;
        break;
      case 'p':
        // A value that is not a number in range stops the parse, and the caller prints the usage
        // text and returns 1.
        if (!number_parse_int(optarg, 0, 65535, &opts->local_port)) return edge_parse::refused;
        break;
      case 'u':
        if (!number_parse_int(optarg, 0, INT_MAX, &opts->uid)) return edge_parse::refused;
        break;
      case 'g':
        if (!number_parse_int(optarg, 0, INT_MAX, &opts->gid)) return edge_parse::refused;
        break;
      case 'f': state->daemon_mode = 0; break;
      case 'm': copy_text(opts->mac, sizeof opts->mac, optarg); break;
      case 'M':
        if (!number_parse_int(optarg, 0, 65535, &opts->mtu)) return edge_parse::refused;
        break;
      case 'r': state->allow_routing = 1; break;
      case 'E':
        state->drop_multicast = 0;
        QIV_TRACE(TRACE_DEBUG, "Enabling ethernet multicast traffic\n");
        break;
      case 'v': traceLevel++; break;
      case 't':
        if (!number_parse_int(optarg, 0, 65535, &opts->mgmt_port)) return edge_parse::refused;
        break;
      case 'S':
        // Clearing first keeps a shorter second -S from leaving bytes of the first behind. The tag
        // is a fixed-size field, so a text that fills it has no terminator.
        memset(state->header_tag, 0, sizeof state->header_tag);
        memcpy(state->header_tag, optarg, strnlen(optarg, sizeof state->header_tag));
        break;
      case 'h': return edge_parse::usage;
      // getopt_long returns a question mark for an unknown option or a missing value; the scan
      // passes over it and goes on.
      default: break;
    }
  }
  return edge_parse::go_on;
}

// Opens a UDP socket on every local address if any is nonzero, otherwise on loopback alone. The
// caller owns the descriptor; -1 means failure, with nothing left open.
int open_socket(int port, int any) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    QIV_TRACE(TRACE_ERROR, "Unable to create socket [%s][%d]\n", strerror(errno), fd);
    return -1;
  }
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (any) {
    // Frames arrive in bursts while the loop encrypts; with the default
    // buffer the kernel drops enough of them to hold TCP through the overlay
    // to a fraction of what the loop can carry. The kernel caps the size.
    int size = UDP_RCVBUF_SIZE;
    // The result is not checked: if the size is refused, the socket works on with its default
    // buffer.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  struct sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(port));
  local.sin_addr.s_addr = htonl(any ? INADDR_ANY : INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<struct sockaddr *>(&local), sizeof local) != 0) {
    QIV_TRACE(TRACE_ERROR, "Bind error [%s]\n", strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

// Returns 0, which serves as the status for -h; for a refused value name_client_main returns 1
// instead.
int print_usage(void) {
  print_qiv_version();
  static constexpr const char *kLines[] = {
      "edge -d <tun device> -a [static:|dhcp:]<tun IP address> -c <community> [-k <encrypt key> | -K <key file>] [-s "
      "<netmask>] [-u <uid> -g <gid>][-f][-m <MAC address>]\n-l <name_server host:port> [-p <local port>] [-M <mtu>] "
      "[-r] [-E] [-v] [-t <mgmt port>] [-b] [-h]\n",
      "-d <tun device>          | tun device name",
      "-a <mode:address>        | Set interface address. For DHCP use '-r -a dhcp:0.0.0.0'",
      "-c <community>           | qiv community name the edge belongs to.",
      "-k <encrypt key>         | Encryption key (ASCII) - also QIV_KEY=<encrypt key>. Not with -K.",
      "-K <key file>            | Specify a key schedule file to load. Not with -k.",
      "-s <netmask>             | Edge interface netmask in dotted decimal notation (255.255.255.0).",
      "-l <name_server host:port> | name_server IP:port",
      "-b                       | Periodically resolve name_server IP",
      "                         : (when name_servers are running on dynamic IPs)",
      "-p <local port>          | Fixed local UDP port.",
      "-u <UID>                 | User ID (numeric) to use when privileges are dropped.",
      "-g <GID>                 | Group ID (numeric) to use when privileges are dropped.",
      "-f                       | Do not fork and run as a daemon; rather run in foreground.",
      "-m <MAC address>         | Fix MAC address for the TAP interface (otherwise it may be random)\n                         : eg. -m 01:02:03:04:05:06",
  };
  for (const char *l : kLines) printf("%s\n", l);
  printf("-M <mtu>                 | Specify qiv MTU of edge interface (default %d).\n", 1400);
  static constexpr const char *kTail[] = {
      "-r                       | Enable packet forwarding through qiv community.",
      "-E                       | Accept multicast MAC addresses (default=drop).",
      "-v                       | Make more verbose. Repeat as required.",
      "-t                       | Management UDP Port (for multiple edges on a machine).",
      "\nEnvironment variables:",
      "  QIV_KEY                | Encryption key (ASCII). Not with -K or -k.",
  };
  for (const char *l : kTail) printf("%s\n", l);
  return 0;
}

int name_client_main(int argc, char **argv) {
  edge_options opts;
  edge_options_defaults(&opts);
  static name_client_state state;
  // The options are written straight into the state, so it has to be set up before they are
  // parsed.
  if (name_client_init(&state) != 0) {
    log_line("Failed in name_client_init");
    exit(1);
  }
  char err[128];
  // A failed load is logged and the start goes on, since the key can still come from QIV_KEY.
  if (qiv_secrets_load(QIV_SECRETS_FILE, err, sizeof err) != 0) log_line("%s: %s", QIV_SECRETS_FILE, err);
  std::string key;
  // The environment takes precedence; the stored default is asked for only if the variable is not
  // set.
  if (const char *env = getenv("QIV_KEY"))
    key = env;
  else if (const char *def = qiv_default_key())
    key = def;
  char *cmdline = static_cast<char *>(calloc(EDGE_CMDLINE_SIZE, 1));
  if (!cmdline) {
    log_line("Unable to allocate memory");
    exit(1);
  }
  if (edge_build_cmdline(argc, argv, cmdline) != 0) exit(1);
  int count = 0;
  char **words = split_cmdline_args(cmdline, &count);
  // The words are copies of their own, so the joined string can be freed here.
  free(cmdline);
  copy_text(reinterpret_cast<char *>(state.community), QIV_COMMUNITY_SIZE, QIV_COMMUNITY);
  // If the word list could not be built, the options keep their defaults. The empty ip_addr then
  // ends the start at the usage text further down.
  edge_parse parsed = words ? edge_parse_options(&state, &opts, count, words) : edge_parse::go_on;
  if (parsed == edge_parse::fail) exit(1);
  if (parsed == edge_parse::usage || parsed == edge_parse::refused) {
    free_cmdline_args(words, count);
    int status = print_usage();
    return parsed == edge_parse::usage ? status : 1;
  }
  if (state.daemon_mode) {
    // Set before daemon(), which points standard output at /dev/null and makes the root directory
    // current.
    useSyslog = 1;
    if (daemon(0, 0) != 0) {
      log_line("Failed to become daemon.");
      exit(-5);
    }
  }
  log_lines_check_stdout();
  log_line("Starting name server %s %s", qiv_sw_version, qiv_sw_buildDate);
  for (uint32_t i = 0; i < NAME_SERVER_MAX; i++) log_line("name_server %u => %s\n", i, state.name_server_hosts[i]);
  resolve_name_server(&state.name_server_sock, current_name_server_host(&state));
  free_cmdline_args(words, count);
  if (!opts.device[0] || !state.community[0] || !opts.ip_addr[0]) return print_usage();
  if (setuid(0) != 0) {
    // Not root: the id changes below then fail and say so.
  }
  if (strcmp(opts.ip_mode, "dhcp") == 0) {
    log_line("Dynamic IP address assignment enabled.");
    // Makes the loop read the device's address again from time to time.
    state.dhcp_mode = 1;
  } else {
    log_line("ip_mode='%s'", opts.ip_mode);
  }
  // Creating and configuring a network device takes root's rights, so this comes before the ids
  // change.
  if (tuntap_open(&state.tap, opts.device, opts.ip_mode, opts.ip_addr, opts.netmask, opts.mac, opts.mtu) < 0) return -1;
  if (opts.uid != 0 || opts.gid != 0) {
    log_line("Interface up. Dropping privileges to uid=%d, gid=%d", opts.uid, opts.gid);
    gid_t gid = static_cast<gid_t>(opts.gid);
    uid_t uid = static_cast<uid_t>(opts.uid);
    // The groups go first, because a process that has given up root may no longer change them.
    // Setting the real and effective ids together replaces the saved one too, so root cannot be
    // taken back. A failed step ends the program, which would otherwise run on with more rights
    // than asked for.
    if (setgroups(1, &gid) != 0 || setregid(gid, gid) != 0 || setreuid(uid, uid) != 0) {
      log_line("Failed to drop privileges: %s", strerror(errno));
      exit(1);
    }
  }
  if (opts.local_port > 0) log_line("Binding to local port %d", opts.local_port);
  if (name_client_setup_key(&state, reinterpret_cast<const uint8_t *>(key.data()), key.size()) != 0) {
    log_line("Error: twofish setup failed.\n");
    return -1;
  }
  // The ids have already changed by now, so with -u a port below 1024 normally cannot be bound.
  state.udp_sock = open_socket(opts.local_port, 1);
  if (state.udp_sock < 0) {
    log_line("Failed to bind main UDP port %u", static_cast<unsigned>(opts.local_port));
    return -1;
  }
  // Bound to loopback, in line with the sender check in read_from_mgmt_socket.
  state.mgmt_sock = open_socket(opts.mgmt_port, 0);
  if (state.mgmt_sock < 0) {
    log_line("Failed to bind management UDP port %u", static_cast<unsigned>(opts.mgmt_port));
    return -1;
  }
  log_line("name client started");
  // The loop waits in select() before its own call of this, so without this line the first
  // registration could come up to 10 seconds later.
  update_name_server_reg(&state, edge_now());
  return run_name_client_loop(&state);
}
