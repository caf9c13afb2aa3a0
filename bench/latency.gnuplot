# The round-trip latencies of one `make bench` run under the two pinned placements (two CPUs,
# one CPU): the real server from the phone client and from the bare client, beside the bare echo
# server. Called by bench/run-bench with: out (the PNG), dir (the samples) and n (samples per side).

set terminal pngcairo size 1400,560 font ",11"
set output out
set multiplot layout 1,2 title "Ping round trip over loopback, " . n . " one after the other, pinned"

set xlabel "round trip (µs)"
set grid
set key bottom right

# Left: the distribution functions, on a logarithmic time axis so that the tail shows. Solid:
# two CPUs (client on one, server or echo on another); dashed: the whole process on one CPU.
set title "share of round trips at most this long"
set logscale x
set ylabel "share"
set yrange [0:1]
plot dir . "/roundtrip_server_2cpu.sorted" using 1:(($0 + 1) / n) with lines lw 2 lc rgb "#8b1a89" title "server, phone client, two CPUs", \
     dir . "/roundtrip_bare_client_2cpu.sorted" using 1:(($0 + 1) / n) with lines lw 2 lc rgb "#2e8b57" title "server, bare client, two CPUs", \
     dir . "/roundtrip_echo_2cpu.sorted" using 1:(($0 + 1) / n) with lines lw 2 lc rgb "#1e6fd9" title "bare echo, two CPUs", \
     dir . "/roundtrip_server_1cpu.sorted" using 1:(($0 + 1) / n) with lines lw 2 dt 2 lc rgb "#8b1a89" title "server, phone client, one CPU", \
     dir . "/roundtrip_bare_client_1cpu.sorted" using 1:(($0 + 1) / n) with lines lw 2 dt 2 lc rgb "#2e8b57" title "server, bare client, one CPU", \
     dir . "/roundtrip_echo_1cpu.sorted" using 1:(($0 + 1) / n) with lines lw 2 dt 2 lc rgb "#1e6fd9" title "bare echo, one CPU"

# Right: histograms, 1 µs bins.
set title "histogram (1 µs bins, up to 150 µs)"
unset logscale x
set ylabel "round trips"
set autoscale y
set xrange [0:150]
set key top right
bin(x) = floor(x) + 0.5
plot dir . "/roundtrip_server_2cpu.txt" using (bin($1)):(1) smooth frequency with steps lw 2 lc rgb "#8b1a89" title "server, phone client, two CPUs", \
     dir . "/roundtrip_echo_2cpu.txt" using (bin($1)):(1) smooth frequency with steps lw 2 lc rgb "#1e6fd9" title "bare echo, two CPUs", \
     dir . "/roundtrip_server_1cpu.txt" using (bin($1)):(1) smooth frequency with steps lw 2 dt 2 lc rgb "#8b1a89" title "server, phone client, one CPU", \
     dir . "/roundtrip_echo_1cpu.txt" using (bin($1)):(1) smooth frequency with steps lw 2 dt 2 lc rgb "#1e6fd9" title "bare echo, one CPU"

unset multiplot
