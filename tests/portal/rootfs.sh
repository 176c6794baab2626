#!/bin/bash
# Inside the sandbox: an overlay of / with a tmpfs upper layer at $1, for
# the portal's fixed paths (/var, /www, /jffs, /etc, /usr/sbin). The test
# chroots into it; nothing reaches the host's files. $2...: the trees the
# test runs from, reachable in it wherever they live.
set -euo pipefail
# shellcheck source=SCRIPTDIR/../sandbox/tmpfs.sh
source "$(dirname "$0")/../sandbox/tmpfs.sh"
root=$1
shift
trees=("$@")
work=/run/portal-ovl
mkdir -p "$root" "$work/u" "$work/w"
mount -t overlay overlay -o "lowerdir=/,upperdir=$work/u,workdir=$work/w" "$root"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
# A /dev of our own, so the syslog catcher's /dev/log stays in the sandbox.
private_tmpfs -r "$root" /dev mode=0755 "${trees[@]}"
for n in null zero full random urandom tty; do
  touch "$root/dev/$n"
  mount --bind "/dev/$n" "$root/dev/$n"
done
mount --rbind /tmp "$root/tmp"
private_tmpfs -r "$root" /run mode=0755 "${trees[@]}"
# The overlay shows only what lies on the mount of / itself: a tree on a
# mount of its own elsewhere is bound in.
for t in "${trees[@]}"; do
  case $(stat -c %m "$t") in
    / | /tmp | /tmp/* | /run | /run/* | /dev | /dev/*) ;;
    *)
      mkdir -p "$root$t"
      mount --rbind "$t" "$root$t"
      ;;
  esac
done
# The sandbox's doubles live in its own /usr/sbin overlay, which an overlay
# of / does not see: put them, and rmmod, in place again.
for name in service reboot tocfg ntpsync 3g-mngr getip rmmod; do
  install -m 0755 "$SANDBOX_RECORDER" "$root/usr/sbin/$name"
done
printf '#!/bin/sh\necho plumix\n' >"$root/usr/sbin/plumix"
chmod 0755 "$root/usr/sbin/plumix"
mkdir -p "$root/www/portal/images" "$root/jffs"
printf 'default start page\n' >"$root/www/portal/splash.html"
printf 'english start page\n' >"$root/www/portal/splash.html.en"
printf 'GIF89a' >"$root/www/portal/images/logo.gif"
printf 'kept\n' >"$root/jffs/own.html"
