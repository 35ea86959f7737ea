# Shared by the scripts: configure and build one flavour in build/<name>.
# Usage: tsr_build NAME [cmake options...]; the build log goes to build/NAME.log.
tsr_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Parallel jobs: TSR_JOBS when set (read at each call), else every processor.
tsr_jobs() { echo "${TSR_JOBS:-$(nproc)}"; }


tsr_build() {
  local name=$1; shift
  local dir="$tsr_root/build/$name"
  mkdir -p "$dir"
  if ! { cmake -S "$tsr_root" -B "$dir" -G Ninja "$@" && cmake --build "$dir" -j "$(tsr_jobs)"; } \
      >"$dir.log" 2>&1; then
    tail -n 60 "$dir.log" >&2
    echo "build $name failed (full log: build/$name.log)" >&2
    return 1
  fi
}
