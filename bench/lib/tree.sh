# Shared by bench/backup-end-to-end and bench/restore-end-to-end: the
# generated trees both measure. Needs: files, total_mb.

# A tree of FILES files and TOTAL_MB, in folders of 40; with "dup", the
# second half are copies of the first half.
make_tree() {
  python3 - "$1" "$files" "$total_mb" "${2:-}" <<'PY'
import os, random, sys
root, files, total, dup = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) * 1024 * 1024, sys.argv[4] == "dup"
rng = random.Random(7)
mean = total // files
contents = []
for i in range(files):
    folder = os.path.join(root, f"d{i // 400:02d}", f"s{(i // 40) % 10:02d}")
    os.makedirs(folder, exist_ok=True)
    if dup and i >= files // 2:
        data = contents[i - files // 2]
    else:
        data = os.urandom(rng.randint(1, max(2, 2 * mean)))
        contents.append(data)
    with open(os.path.join(folder, f"file {i:05d}.bin"), "wb") as f:
        f.write(data)
PY
}
