#!/usr/bin/env bash
# Puts a llama-server into the model server toolchain's install folder the way
# the toolchain itself would leave it, so that the product finds it installed
# and starts it unchanged: bin/llama-server is our launcher (main.cpp beside
# this script), bin/llama-server-upstream links to the upstream server, and
# the toolchain's state file says "Installed".
#
#   LLAMA_SERVER_BIN=/path/to/llama-server install.sh [LAUNCHER]
#
# LAUNCHER is a built launcher (or any stand-in executable) to install; by
# default main.cpp is compiled once into the dependency cache. The folders
# follow the toolchain's: LLAMA_CPP_INSTALL_DIR or the per-user data folder,
# and the per-user configuration folder for the state file.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
upstream=${LLAMA_SERVER_BIN:?set LLAMA_SERVER_BIN to the upstream llama-server}

project=llama_cpp_toolchain
tag=olv-tramel-changes-b9352-0349675
name="llama_cpp_${tag}_CPU"

if [[ -n ${LLAMA_CPP_INSTALL_DIR:-} ]]; then
  root=$LLAMA_CPP_INSTALL_DIR
else
  data=${XDG_DATA_HOME:-}
  [[ $data == /* ]] || data=$HOME/.local/share
  root=$data/$project/llama_cpp
fi
config=${XDG_CONFIG_HOME:-}
[[ $config == /* ]] || config=$HOME/.config
bin=$root/$name/bin
mkdir -p "$bin" "$root/$name/working_dir" "$config/$project"

launcher=${1:-}
if [[ -z $launcher ]]; then
  cache=${OLV_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/olv-tramel-deps}
  sum=$(sha256sum "$here/main.cpp" | cut -c1-16)
  launcher=$cache/llama-launcher/llama-launcher-$sum
  if [[ ! -x $launcher ]]; then
    mkdir -p "$(dirname "$launcher")"
    g++ -std=c++20 -O2 -Wall -o "$launcher.tmp" "$here/main.cpp"
    mv "$launcher.tmp" "$launcher"
  fi
fi

# Replace by rename, so a running server keeps its file.
if ! cmp -s "$launcher" "$bin/llama-server"; then
  cp "$launcher" "$bin/.llama-server.tmp"
  chmod 0755 "$bin/.llama-server.tmp"
  mv -f "$bin/.llama-server.tmp" "$bin/llama-server"
fi
ln -sfn "$upstream" "$bin/llama-server-upstream"

state=$config/$project/$name.toml
cat >"$state.tmp" <<TOML
repo_tag = "$tag"
status = "Installed"
compute_backend = "Cpu"
actual_build_args = []
fail_count = 0
TOML
if cmp -s "$state.tmp" "$state"; then rm -f "$state.tmp"; else mv -f "$state.tmp" "$state"; fi
