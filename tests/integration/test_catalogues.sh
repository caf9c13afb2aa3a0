#!/usr/bin/env bash
# Every text the sources mark for translation is in each catalogue, translated: lupdate run over
# the sources into copies of the catalogues must find nothing new and leave nothing unfinished.
#
# Usage: test_catalogues.sh LUPDATE APP_SOURCE_DIR
set -euo pipefail

lupdate=$1
app=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

copies=()
for catalogue in "$app"/translations/vantorel_*.ts; do
    cp "$catalogue" "$work/"
    copies+=("$work/$(basename "$catalogue")")
done
[ ${#copies[@]} -ge 3 ] || { echo "FAIL: catalogues missing in $app/translations"; exit 1; }

# As `cmake --build build --target update_translations` runs it.
"$lupdate" -tr-function-alias QT_TRANSLATE_NOOP+=VANTOREL_TRANSLATE_NOOP -locations none -no-obsolete \
    -extensions cpp,hpp "$app" -ts "${copies[@]}" >"$work/lupdate.out" 2>&1

status=0
for copy in "${copies[@]}"; do
    if grep -q 'type="unfinished"' "$copy"; then
        echo "FAIL: $(basename "$copy") lacks translations for:"
        grep -B1 'type="unfinished"' "$copy" | sed -n 's/^ *<source>\(.*\)<\/source>/  \1/p'
        status=1
    fi
done
grep -q ' new and ' "$work/lupdate.out" || { cat "$work/lupdate.out"; echo "FAIL: lupdate said nothing"; exit 1; }

# Each language's typography: German quotes „…“ and French « … » and Spanish «…», never straight
# ones; French keeps a no-break space before : ; ! ? and inside « », and its apostrophe is ’.
python3 - "$app"/translations/vantorel_*.ts <<'CHECK' || status=1
import re, sys, xml.etree.ElementTree as tree
rules = {
    "de": [(r'"', "a straight quote (German uses „…“)")],
    "es": [(r'"', "a straight quote (Spanish uses «…»)")],
    "fr": [(r'"', "a straight quote (French uses « … »)"), (r"'", "a straight apostrophe (’)"),
           (r"[^\s\u00a0\u202f][:;!?](\s|$)", "no space before : ; ! ?"),
           (r" [:;!?]", "a breaking space before : ; ! ?"), (r"« | »", "a breaking space inside « »")],
}
failed = False
for path in sys.argv[1:]:
    language = re.search(r"_([a-z]+)\.ts$", path).group(1)
    for message in tree.parse(path).iter("message"):
        text = message.findtext("translation") or ""
        # The --status lines are "key: value" in every language.
        text = text.replace("key: value", "")
        for pattern, fault in rules.get(language, []):
            if re.search(pattern, text):
                print(f"FAIL: {language}: {fault}: {text!r}")
                failed = True
sys.exit(1 if failed else 0)
CHECK
[ "$status" = 0 ] && echo "PASS"
exit "$status"
