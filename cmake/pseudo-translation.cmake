# cmake -DIN=<catalogue.ts> -DOUT=<pseudo.ts> -P pseudo-translation.cmake
#
# Writes a catalogue whose every translation is its English source between "⟪" and "⟫", so that a
# test can tell each text that went through a catalogue from one that did not.
file(READ "${IN}" text)
set(out "")
string(FIND "${text}" "<source>" sourceAt)
while(NOT sourceAt EQUAL -1)
    math(EXPR sourceStart "${sourceAt} + 8")
    string(SUBSTRING "${text}" ${sourceStart} -1 rest)
    string(FIND "${rest}" "</source>" sourceLength)
    string(SUBSTRING "${rest}" 0 ${sourceLength} source)
    string(FIND "${rest}" "<translation" translationAt)
    string(FIND "${rest}" "</translation>" translationEnd)
    math(EXPR keep "${sourceStart} + ${translationAt}")
    string(SUBSTRING "${text}" 0 ${keep} head)
    string(APPEND out "${head}<translation>⟪${source}⟫</translation>")
    math(EXPR after "${sourceStart} + ${translationEnd} + 14")
    string(SUBSTRING "${text}" ${after} -1 text)
    string(FIND "${text}" "<source>" sourceAt)
endwhile()
string(APPEND out "${text}")
# The pseudo catalogue answers for no real language.
string(REGEX REPLACE "language=\"[^\"]*\"" "language=\"eo\"" out "${out}")
file(WRITE "${OUT}" "${out}")
