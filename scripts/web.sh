#!/usr/bin/env bash
# Builds the web page into build/web and serves it on http://127.0.0.1:8000 (PORT
# names another port). The page is static: any folder or static host serves it
# alike (GitHub Pages, or python3 -m http.server in build/web).
#
#   scripts/web.sh            build and serve
#   scripts/web.sh --build    build only
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/wasm.sh
# The page's one library, fflate (the zip files read and written), from the npm
# registry at the version of web/page/package-lock.json.
if [ ! -f web/page/node_modules/fflate/package.json ] ||
   ! node -e 'const l = require("./web/page/package-lock.json"), m = require("./web/page/node_modules/fflate/package.json");
              process.exit(l.packages["node_modules/fflate"].version === m.version ? 0 : 1)'; then
  (cd web/page && npm ci --no-audit --no-fund --silent)
fi
out=build/web
rm -rf "$out"
mkdir -p "$out/jwfilter" "$out/vendor"
cp web/page/index.html web/page/style.css web/page/app.js web/page/worker.js "$out/"
cp build/wasm/npm/index.js build/wasm/npm/errors.js build/wasm/npm/jwfilter-core.mjs "$out/jwfilter/"
cp web/page/node_modules/fflate/esm/browser.js "$out/vendor/fflate.js"
cp web/page/node_modules/fflate/LICENSE "$out/vendor/fflate.LICENSE"
echo "web: the page is in $out" >&2
[ "${1:-}" = --build ] && exit 0
port=${PORT:-8000}
echo "web: serving http://127.0.0.1:$port (Ctrl-C ends it)" >&2
exec python3 -m http.server "$port" --bind 127.0.0.1 --directory "$out"
