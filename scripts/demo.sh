#!/usr/bin/env bash
# Sets everything up, builds the engine and the simulated ledger node, creates a demo site in demo/
# (a Jekyll site in a git working copy whose remote is a bare repository) and runs the node and the
# engine until Ctrl-C. Every run starts from a fresh demo folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
demo=$root/demo

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target wall-engine wall-tool sim-node

startHeight=${DEMO_START_HEIGHT:-1000}
pause=${DEMO_SLEEP_SECONDS:-15}

rm -rf "$demo"
mkdir -p "$demo/site" "$demo/run"
git init -q --bare -b main "$demo/remote.git"
git init -q -b main "$demo/site"
cat > "$demo/site/_config.yml" <<'YAML'
title: Wall demo
YAML
cat > "$demo/site/index.html" <<'HTML'
---
title: Wall demo
---
<!DOCTYPE html>
<title>{{ site.title }}</title>
<p><a href="wall.html">The wall</a></p>
HTML
cat > "$demo/site/wall.html" <<'HTML'
---
title: The wall
---
<h1>{{ page.title }}</h1>
<div class="excerpt">
</div>
HTML
printf '.jekyll-cache/\n' > "$demo/site/.gitignore"
git -C "$demo/site" config user.name "wall engine demo"
git -C "$demo/site" config user.email "demo@wall.invalid"
git -C "$demo/site" add .
git -C "$demo/site" commit -q -m "Demo site"
git -C "$demo/site" remote add origin "$demo/remote.git"
git -C "$demo/site" push -q -u origin main

# Start a little behind the node's frontier, so the first pass shows a catch-up.
printf "%d" $((startHeight - 40)) > "$demo/run/lastMomentum.txt"

nodeLog=$demo/sim-node.log
"$root/build/tools/sim-node/sim-node" --port 0 --start-height "$startHeight" --interval 10 >"$nodeLog" 2>&1 &
nodePid=$!
trap 'kill "$nodePid" 2>/dev/null || true; wait "$nodePid" 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM
for _ in $(seq 100); do
  grep -q '^listening on ' "$nodeLog" && break
  sleep 0.1
done
address=$(sed -n 's/^listening on //p' "$nodeLog" | head -n 1)
[ -n "$address" ] || { echo "demo: the simulated node did not start:" >&2; cat "$nodeLog" >&2; exit 1; }

cat <<INFO
demo: simulated node on ws://$address (a new momentum every 10 s), engine pause $pause s
demo: the built page is $demo/site/_site/wall.html
demo: the pushed commits: git --git-dir $demo/remote.git log --oneline
demo: Ctrl-C stops the engine and the node
INFO

cd "$demo/run"
WALL_NODE_URL="ws://$address" \
WALL_SITE_DIRECTORY="$demo/site/" \
WALL_SLEEP_SECONDS="$pause" \
  "$root/build/src/wall_engine/wall-engine"
