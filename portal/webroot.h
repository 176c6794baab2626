// Rebuilds "/var/www" at every start and installs the CGI program in it.
#ifndef PORTAL_WEBROOT_H
#define PORTAL_WEBROOT_H

#define GX_WWW "/var/www"
#define GX_PORTAL_FILES "/www/portal"
#define GX_PLUMIX "/usr/sbin/plumix"

void gx_prepare_web_root(void);

#endif
