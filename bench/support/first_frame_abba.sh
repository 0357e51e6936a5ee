# Shared by the first-frame benches' scripts (sourced, not run).
#
#   abba_collect RUNS ONCE          ONCE is a function taking "island" or "bare" and printing one
#                                   figure; fills the arrays island and bare in ABBA order (island,
#                                   bare, bare, island, ...) after one uncounted warm-up of each,
#                                   and sets load_before / load_after
#   abba_report TITLE WHERE         prints both medians and spreads and their ratio

abba_collect() {
  local runs="$1" once="$2" i
  "${once}" island >/dev/null || true
  "${once}" bare >/dev/null || true
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  island=()
  bare=()
  for ((i = 0; i < runs; ++i)); do
    if ((i % 2 == 0)); then
      island+=("$("${once}" island)")
      bare+=("$("${once}" bare)")
    else
      bare+=("$("${once}" bare)")
      island+=("$("${once}" island)")
    fi
  done
  load_after=$(cut -d' ' -f1-3 /proc/loadavg)
}

abba_summary() {
  sort -n | awk '
    { v[NR] = $1 }
    END {
      median = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      p10 = v[int(NR * 0.1) + 1]; p90 = v[int(NR * 0.9 + 0.5)]
      printf "%.1f %.1f %.1f %.1f %.1f\n", median, v[1], p10, p90, v[NR]
    }'
}

abba_report() {
  local title="$1" where="$2" s_med s_min s_p10 s_p90 s_max b_med b_min b_p10 b_p90 b_max
  read -r s_med s_min s_p10 s_p90 s_max < <(printf '%s\n' "${island[@]}" | abba_summary)
  read -r b_med b_min b_p10 b_p90 b_max < <(printf '%s\n' "${bare[@]}" | abba_summary)
  printf '%s, %d runs each, %s, load %s -> %s (%d cpus)\n' "${title}" "${#island[@]}" "${where}" "${load_before}" \
    "${load_after}" "$(nproc)"
  printf '  %-34s median %6.1f ms   min %6.1f  p10 %6.1f  p90 %6.1f  max %6.1f\n' \
    "start to first island frame" "${s_med}" "${s_min}" "${s_p10}" "${s_p90}" "${s_max}"
  printf '  %-34s median %6.1f ms   min %6.1f  p10 %6.1f  p90 %6.1f  max %6.1f\n' \
    "start to bare window first paint" "${b_med}" "${b_min}" "${b_p10}" "${b_p90}" "${b_max}"
  awk -v s="${s_med}" -v b="${b_med}" 'BEGIN { printf "  island / bare (medians)            %.2fx (goal: at most 2x)\n", s / b }'
}

# Several kinds in one run:
#   mirrored_collect RUNS ONCE KIND...
#                                   after one uncounted warm-up of each kind, runs every kind RUNS
#                                   times, in the order given and its mirror by turns (a b c, c b
#                                   a, ...); keeps the figures of KIND in the file
#                                   ${mirrored_dir}/KIND and sets load_before / load_after
#   mirrored_line KIND LABEL [COL]  prints the median and spread of KIND (of column COL of its
#                                   figures, 1 by default)
#   mirrored_ratio A B LABEL NOTE [COL]
#                                   prints the ratio of their medians
mirrored_collect() {
  local runs="$1" once="$2" i kind
  shift 2
  local kinds=("$@") order
  mirrored_dir="$(mktemp -d)"
  for kind in "${kinds[@]}"; do
    "${once}" "${kind}" >/dev/null || true
    : >"${mirrored_dir}/${kind}"
  done
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  for ((i = 0; i < runs; ++i)); do
    order=("${kinds[@]}")
    if ((i % 2 == 1)); then
      order=()
      for ((k = ${#kinds[@]} - 1; k >= 0; --k)); do order+=("${kinds[k]}"); done
    fi
    for kind in "${order[@]}"; do
      "${once}" "${kind}" >>"${mirrored_dir}/${kind}"
    done
  done
  load_after=$(cut -d' ' -f1-3 /proc/loadavg)
}

# The figures of column COLUMN (1 by default) of KIND.
mirrored_column() {
  cut -d' ' -f"${2:-1}" <"${mirrored_dir}/$1"
}

mirrored_median() {
  mirrored_column "$1" "${2:-1}" | abba_summary | cut -d' ' -f1
}

mirrored_line() {
  local med min p10 p90 max
  read -r med min p10 p90 max < <(mirrored_column "$1" "${3:-1}" | abba_summary)
  printf '  %-34s median %6.1f ms   min %6.1f  p10 %6.1f  p90 %6.1f  max %6.1f\n' "$2" "${med}" "${min}" "${p10}" \
    "${p90}" "${max}"
}

mirrored_ratio() {
  awk -v a="$(mirrored_median "$1" "${5:-1}")" -v b="$(mirrored_median "$2" "${5:-1}")" -v label="$3" -v note="$4" \
    'BEGIN { printf "  %-34s %.2fx %s\n", label, a / b, note }'
}
