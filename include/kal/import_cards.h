/*
 * The cards and columns the imports write or read at fixed places, as C
 * macros: the widths they read lines with, the project header card and the
 * contractor block every project part gets, the dav layout's T 5 card and
 * U01 columns, the zun layout's title-card columns and unit-area cards.
 * The library's imports (src/import) and the lint's model of them
 * (cores/lint_core.cpp) both read them here, so that the model cannot drift
 * from the import.  Not installed: no interface of the library depends on
 * it.
 *
 * A column map is a list of { target, source, width } triples: `width`
 * characters from column `source` of the line read (from 0) to column
 * `target` of the card written.
 */
#ifndef KAL_IMPORT_CARDS_H
#define KAL_IMPORT_CARDS_H

/* Line buffers of the converters; a read of width w takes at most w - 1
 * characters of a line. */
#define KAL_IMPORT_LINE_BUFFER 324
#define KAL_IMPORT_LINE_WIDTH 319      /* every read of a converter */
#define KAL_IMPORT_REFERENCE_WIDTH 127 /* the reads of the reference step */

/* The project header card that replaces the source's first line. */
#define KAL_IMPORT_HEADER_CARD \
    "KELTA PROJ DX+ARCH  RLRJIHNVPH                           REPORT           PROJID\n"

/* The contractor block, in its order: the items of an array of strings. */
#define KAL_IMPORT_CONTRACTOR_BLOCK                                                          \
    "CD1 01  PRIME CONTRACTOR\n", "CD2 01\n", "CD3 01\n",                                    \
        "CS ENG   1         1 1     1                           NO TITLE\n",                 \
        "CS PURCH 1                          1     1     1     1     1     1     1     1\n", \
        "CS INSTL 1                          1     1     1     1     1     1     1     1\n"

/* dav: the generated title card ("T 5" 0-2, "VOR Sysytem" 6-16, "U.S."
 * 36-39), and the spans of a U01 card carried from the dav columns (the
 * title, the title again, three counts). */
#define KAL_IMPORT_DAV_T5_CARD "T 5   VOR Sysytem                   U.S.\n"
#define KAL_IMPORT_DAV_U01_MAP {9, 9, 24}, {42, 9, 24}, {69, 54, 2}, {75, 60, 2}, {78, 63, 2}

/* zun: T 1 from line 1 (the project title); T 2 from line 1 and from line
 * 2; T 5 from line 2; the unit-area cards of the area part it writes. */
#define KAL_IMPORT_ZUN_T1_MAP {6, 8, 60}
#define KAL_IMPORT_ZUN_T2_FROM_LINE1 {6, 68, 2}, {74, 71, 6}
#define KAL_IMPORT_ZUN_T2_FROM_LINE2 {31, 4, 11}, {66, 15, 8}
#define KAL_IMPORT_ZUN_T5_MAP {6, 24, 8}, {16, 57, 4}, {26, 33, 6}, {36, 40, 16}
#define KAL_IMPORT_ZUN_UNIT_AREA_CARDS                                                     \
    "U01TITLE VOR Unit Area                    VOR Unit Area              1  1     1\n", \
        "U02EQUIP\n", "U03PIPE\n", "U04CIVIL\n", "U05STEEL\n", "U06INSTR\n", "U07ELEC\n", \
        "U08INSUL\n", "U09PAINT\n", "U10AREA   GRADE 100  100\n"

#endif
