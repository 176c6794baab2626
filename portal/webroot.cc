/*
 * Clears the web directory, then fills it with a copy of the portal files or makes it a link to a
 * configured root, and lastly adds the CGI program. The steps run as separate commands in a fixed
 * order.
 */
#include "portal/webroot.h"

#include <string.h>

#include <string>

#include "platform/nvram/nvram.h"
#include "portal/conf.h"
#include "portal/exec.h"
#include "portal/trace.h"
#include "portal/valid.h"

namespace {

std::string quoted(const std::string &s) { return "\"" + s + "\""; }

}  // namespace

void gx_prepare_web_root(void) {
  const std::string www = GX_WWW;
  // Must come first: with the directory still there, "cp -r" and "ln -sf" would put their result
  // inside it.
  exec_argv({"rm", "-rf", www}, "rm -rf " + quoted(www));
  const char *root = g_web_server.web_root;
  if (strcmp(root, GX_WWW) == 0) {
    exec_argv({"cp", "-r", GX_PORTAL_FILES, www}, "cp -r " GX_PORTAL_FILES " " + quoted(www));
    const char *lang = nvram_get("web_lang");
    if (lang && *lang) {
      if (gx_valid_lang(lang)) {
        // With web_lang "de", splash.html.de is copied over splash.html.
        std::string variant = std::string(GX_PORTAL_FILES "/splash.html.") + lang;
        std::string start = www + "/splash.html";
        exec_argv({"cp", variant, start}, "cp " + quoted(variant) + " " + quoted(start));
      } else {
        trace("web_lang: bad language \"%s\", skipped\n", lang);
      }
    }
  } else {
    trace("Not default root\n");
    exec_argv({"ln", "-sf", root, www}, "ln -sf " + quoted(root) + " " + quoted(www));
  }
  // When the web directory is a link, this lands in the configured root.
  exec_argv({"mkdir", www + "/cgi-bin"}, "mkdir " + quoted(www + "/cgi-bin"));
  exec_argv({"cp", GX_PLUMIX, www + "/cgi-bin/do.cgi"}, "cp " GX_PLUMIX " " + quoted(www + "/cgi-bin/do.cgi"));
}
