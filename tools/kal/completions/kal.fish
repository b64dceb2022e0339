# fish completion for kal: commands, options, option values and file names.
# Made by `kal completion fish` from the tool's table of commands.
# Installed as share/fish/vendor_completions.d/kal.fish.

# The command of the command line being completed: the first word after kal
# that is neither an option nor the value of one.
function __kal_command
    set -l words (commandline -opc)
    set -e words[1]
    set -l skip 0
    for word in $words
        if test $skip -eq 1
            set skip 0
        else if contains -- $word $__kal_takes_value
            set skip 1
        else if not string match -q -- '-*' $word
            echo $word
            return 0
        end
    end
    return 1
end

# True when the command is one of the arguments.
function __kal_command_is
    contains -- (__kal_command) $argv
end

# The number of words after `kal call FUNCTION` before the cursor, or -1
# while the function is still to come.
function __kal_call_position
    set -l words (commandline -opc)
    set -l at (contains -i -- call $words)
    or begin
        echo -1
        return
    end
    math (count $words) - $at - 1
end

# The function name of `kal call FUNCTION ...`.
function __kal_call_function
    set -l words (commandline -opc)
    set -l at (contains -i -- call $words)
    and set -q words[(math $at + 1)]
    and echo $words[(math $at + 1)]
end

function __kal_call_wants
    # __kal_call_wants POSITION [FUNCTION...]
    test (__kal_call_position) -eq $argv[1]
    or return 1
    set -q argv[2]
    or return 0
    contains -- (__kal_call_function) $argv[2..-1]
end

# The options that take a value in the next word.
set -g __kal_takes_value --key-file --install-dir --layout --part --output-dir -j --jobs --records -U --unified -L --label --like --encoding --from-key --to-key --format --select --ignore --fail-on

complete -c kal -f
complete -c kal -n 'not __kal_command' -a import -d 'card file (dav, lor, zun) -> new scrambled project file'
complete -c kal -n 'not __kal_command' -a export -d 'scrambled project file -> card file (zun, vek, lor, dav, tavrel)'
complete -c kal -n 'not __kal_command' -a rescramble -d 'scrambled project file -> new one with fresh key material (zun or vek selection)'
complete -c kal -n 'not __kal_command' -a call -d 'make the host\'s call with its raw arguments'
complete -c kal -n 'not __kal_command' -a dump -d 'print the decoded cards of a scrambled project file, one a line'
complete -c kal -n 'not __kal_command' -a diff -d 'compare the cards of two files (scrambled or card files)'
complete -c kal -n 'not __kal_command' -a textconv -d 'the cards of a scrambled project file for git\'s diff driver'
complete -c kal -n 'not __kal_command' -a merge-file -d 'three-way merge of scrambled project files, card by card (git\'s merge driver)'
complete -c kal -n 'not __kal_command' -a git-setup -d 'set up git\'s diff and merge drivers for project files in this repository'
complete -c kal -n 'not __kal_command' -a info -d 'describe scrambled project files'
complete -c kal -n 'not __kal_command' -a verify -d 'check the structure of scrambled project files'
complete -c kal -n 'not __kal_command' -a unpack -d 'scrambled project file -> its cards, one a line, exactly'
complete -c kal -n 'not __kal_command' -a pack -d 'card lines -> scrambled project file, one record a line, exactly'
complete -c kal -n 'not __kal_command' -a edit -d 'change the cards of a scrambled project file in your editor'
complete -c kal -n 'not __kal_command' -a rekey -d 'scrambled project file -> the same cards under another key text'
complete -c kal -n 'not __kal_command' -a keygen -d 'a new key text for a site, from the system\'s entropy'
complete -c kal -n 'not __kal_command' -a lint -d 'what \'kal import\' would silently change in card files'
complete -c kal -n 'not __kal_command' -a lsp -d 'a language server for card decks, for editors (over standard input and output)'
complete -c kal -n 'not __kal_command' -a help -d 'print the help of kal, or of one command'
complete -c kal -n '__kal_command_is help' -a 'import export rescramble call dump diff textconv merge-file git-setup info verify unpack pack edit rekey keygen lint lsp help'

# The options of kal itself.
complete -c kal -n 'not __kal_command' -s h -l help -d 'Print this help message and exit'
complete -c kal -n 'not __kal_command' -l version -d 'print the version and exit'
complete -c kal -n 'not __kal_command' -l key-file -r -F -d 'key text file for this run (sets KAL_KEY_FILE)'
complete -c kal -n 'not __kal_command' -l install-dir -x -a '(__fish_complete_directories)' -d 'directory holding the reference cards M_X.IND (sets KAL_INSTALL_DIR)'
complete -c kal -n 'not __kal_command' -s q -l quiet -d 'no progress or summary lines (errors still show)'

# import.
complete -c kal -n '__kal_command_is import' -s h -l help -d 'Print this help message and exit'
complete -c kal -n '__kal_command_is import' -l layout -x -a 'dav lor zun' -d 'card layout (default: the one the file name\'s extension names, else the library\'s)'
complete -c kal -n '__kal_command_is import' -l part -x -a 'project all area' -d 'which cards: project (the project part, the default), all (the whole deck) or area (the area part)'
complete -c kal -n '__kal_command_is import' -l output-dir -x -a '(__fish_complete_directories)' -d 'convert every SOURCE into DIR, each target named after its source'
complete -c kal -n '__kal_command_is import' -s j -l jobs -x -d 'a batch of several SOURCEs: convert up to N at once, each in a process of its own (default: one per processor)'
complete -c kal -n '__kal_command_is import' -s f -l force -d 'replace a TARGET that exists; lets import and rescramble write to a terminal'
complete -c kal -n '__kal_command_is import' -s v -l verbose -d 'one line per file on standard error: layout, part, records or lines read and written, reference cards merged'
complete -c kal -n '__kal_command_is import' -l key-file -r -F -d 'key text file for this run (sets KAL_KEY_FILE)'
complete -c kal -n '__kal_command_is import' -l install-dir -x -a '(__fish_complete_directories)' -d 'directory holding the reference cards M_X.IND (sets KAL_INSTALL_DIR)'
complete -c kal -n '__kal_command_is import' -s q -l quiet -d 'no progress or summary lines (errors still show)'
complete -c kal -n '__kal_command_is import' -F

# export.
complete -c kal -n '__kal_command_is export' -s h -l help -d 'Print this help message and exit'
complete -c kal -n '__kal_command_is export' -l layout -x -a 'zun vek lor dav tavrel' -d 'card layout (default: the one the file name\'s extension names, else the library\'s)'
complete -c kal -n '__kal_command_is export' -l part -x -a 'project all' -d 'which cards: project (the project part, the default) or all (the whole file, area part included)'
complete -c kal -n '__kal_command_is export' -l output-dir -x -a '(__fish_complete_directories)' -d 'convert every SOURCE into DIR, each target named after its source'
complete -c kal -n '__kal_command_is export' -s j -l jobs -x -d 'a batch of several SOURCEs: convert up to N at once, each in a process of its own (default: one per processor)'
complete -c kal -n '__kal_command_is export' -s f -l force -d 'replace a TARGET that exists; lets import and rescramble write to a terminal'
complete -c kal -n '__kal_command_is export' -s v -l verbose -d 'one line per file on standard error: layout, part, records or lines read and written'
complete -c kal -n '__kal_command_is export' -l key-file -r -F -d 'key text file for this run (sets KAL_KEY_FILE)'
complete -c kal -n '__kal_command_is export' -l install-dir -x -a '(__fish_complete_directories)' -d 'directory holding the reference cards M_X.IND (sets KAL_INSTALL_DIR)'
complete -c kal -n '__kal_command_is export' -s q -l quiet -d 'no progress or summary lines (errors still show)'
complete -c kal -n '__kal_command_is export' -F

# rescramble.
complete -c kal -n '__kal_command_is rescramble' -s h -l help -d 'Print this help message and exit'
complete -c kal -n '__kal_command_is rescramble' -l layout -x -a 'zun vek' -d 'card layout (default: the one the file name\'s extension names, else the library\'s)'
complete -c kal -n '__kal_command_is rescramble' -l output-dir -x -a '(__fish_complete_directories)' -d 'convert every SOURCE into DIR, each target named after its source'
complete -c kal -n '__kal_command_is rescramble' -s j -l jobs -x -d 'a batch of several SOURCEs: convert up to N at once, each in a process of its own (default: one per processor)'
complete -c kal -n '__kal_command_is rescramble' -s f -l force -d 'replace a TARGET that exists; lets import and rescramble write to a terminal'
complete -c kal -n '__kal_command_is rescramble' -s v -l verbose -d 'one line per file on standard error: layout, part, records or lines read and written'
complete -c kal -n '__kal_command_is rescramble' -l in-place -d 'rewrite each SOURCE itself (keeps only the layout\'s selection of the project part)'
complete -c kal -n '__kal_command_is rescramble' -l key-file -r -F -d 'key text file for this run (sets KAL_KEY_FILE)'
complete -c kal -n '__kal_command_is rescramble' -l install-dir -x -a '(__fish_complete_directories)' -d 'directory holding the reference cards M_X.IND (sets KAL_INSTALL_DIR)'
complete -c kal -n '__kal_command_is rescramble' -s q -l quiet -d 'no progress or summary lines (errors still show)'
complete -c kal -n '__kal_command_is rescramble' -F

# call.
complete -c kal -n '__kal_command_is call; and test (__kal_call_position) -lt 0' -s h -l help -d 'Print this help message and exit'
complete -c kal -n '__kal_command_is call; and test (__kal_call_position) -lt 0' -l key-file -r -F -d 'key text file for this run (sets KAL_KEY_FILE)'
complete -c kal -n '__kal_command_is call; and test (__kal_call_position) -lt 0' -l install-dir -x -a '(__fish_complete_directories)' -d 'directory holding the reference cards M_X.IND (sets KAL_INSTALL_DIR)'
complete -c kal -n '__kal_command_is call; and test (__kal_call_position) -lt 0' -s q -l quiet -d 'no progress or summary lines (errors still show)'

# dump.
complete -c kal -n '__kal_command_is dump' -s h -l help -d 'Print this help message and exit'
complete -c kal -n '__kal_command_is dump' -l records -x -d 'only records A to B (from 1; A-, -B or N also)'
complete -c kal -n '__kal_command_is dump' -l number -d 'prefix each card with its record number'
complete -c kal -n '__kal_command_is dump' -l ruler -d 'a column ruler above the cards (numbered every 10 columns)'
complete -c kal -n '__kal_command_is dump' -l layout -x -a 'dav lor zun' -d 'layout of a card file whose extension names none (dav, lor or zun)'
complete -c kal -n '__kal_command_is dump' -l part -x -a 'project all area' -d 'which cards of a card file the import keeps: project (default), all or area'
complete -c kal -n '__kal_command_is dump' -l key-file -r -F -d 'key text file for this run (sets KAL_KEY_FILE)'
complete -c kal -n '__kal_command_is dump' -l install-dir -x -a '(__fish_complete_directories)' -d 'directory holding the reference cards M_X.IND (sets KAL_INSTALL_DIR)'
complete -c kal -n '__kal_command_is dump' -s q -l quiet -d 'no progress or summary lines (errors still show)'
complete -c kal -n '__kal_command_is dump' -F

# diff.
complete -c kal -n '__kal_command_is diff' -s h -l help -d 'Print this help message and exit'
complete -c kal -n '__kal_command_is diff' -s U -l unified -x -d 'cards of context around each change (default 3)'
complete -c kal -n '__kal_command_is diff' -l color -f -a 'auto always never' -d 'colour the output: auto (on a terminal, unless NO_COLOR is set), always or never'
complete -c kal -n '__kal_command_is diff' -l stat -d 'only count the cards changed, inserted and deleted'
complete -c kal -n '__kal_command_is diff' -s q -l brief -d 'only say whether the cards differ'
complete -c kal -n '__kal_command_is diff' -l layout -x -a 'dav lor zun' -d 'layout of card files whose extension names none (dav, lor or zun)'
complete -c kal -n '__kal_command_is diff' -l part -x -a 'project all area' -d 'which cards of a card file the import keeps: project (default), all or area'
complete -c kal -n '__kal_command_is diff' -l key-file -r -F -d 'key text file for this run (sets KAL_KEY_FILE)'
complete -c kal -n '__kal_command_is diff' -l install-dir -x -a '(__fish_complete_directories)' -d 'directory holding the reference cards M_X.IND (sets KAL_INSTALL_DIR)'
complete -c kal -n '__kal_command_is diff' -F

# textconv.
complete -c kal -n '__kal_command_is textconv' -s h -l help -d 'Print this help message and exit'
complete -c kal -n '__kal_command_is textconv' -l key-file -r -F -d 'key text file for this run (sets KAL_KEY_FILE)'
complete -c kal -n '__kal_command_is textconv' -l install-dir -x -a '(__fish_complete_directories)' -d 'directory holding the reference cards M_X.IND (sets KAL_INSTALL_DIR)'
complete -c kal -n '__kal_command_is textconv' -s q -l quiet -d 'no progress or summary lines (errors still show)'
complete -c kal -n '__kal_command_is textconv' -F

# merge-file.
complete -c kal -n '__kal_command_is merge-file' -s h -l help -d 'Print this help message and exit'
complete -c kal -n '__kal_command_is merge-file' -s L -l label -x -d 'the names of CURRENT, BASE and OTHER in the conflict markers (up to three times)'
complete -c kal -n '__kal_command_is merge-file' -l key-file -r -F -d 'key text file for this run (sets KAL_KEY_FILE)'
complete -c kal -n '__kal_command_is merge-file' -l install-dir -x -a '(__fish_complete_directories)' -d 'directory holding the reference cards M_X.IND (sets KAL_INSTALL_DIR)'
complete -c kal -n '__kal_command_is merge-file' -s q -l quiet -d 'no progress or summary lines (errors still show)'
complete -c kal -n '__kal_command_is merge-file' -F

# git-setup.
complete -c kal -n '__kal_command_is git-setup' -s h -l help -d 'Print this help message and exit'
complete -c kal -n '__kal_command_is git-setup' -l check -d 'say what is missing and change nothing'
complete -c kal -n '__kal_command_is git-setup' -F

# info.
complete -c kal -n '__kal_command_is info' -s h -l help -d 'Print this help message and exit'
complete -c kal -n '__kal_command_is info' -l json -d 'print the same as a JSON array'
complete -c kal -n '__kal_command_is info' -l key-file -r -F -d 'key text file for this run (sets KAL_KEY_FILE)'
complete -c kal -n '__kal_command_is info' -l install-dir -x -a '(__fish_complete_directories)' -d 'directory holding the reference cards M_X.IND (sets KAL_INSTALL_DIR)'
complete -c kal -n '__kal_command_is info' -s q -l quiet -d 'no progress or summary lines (errors still show)'
complete -c kal -n '__kal_command_is info' -F

# verify.
complete -c kal -n '__kal_command_is verify' -s h -l help -d 'Print this help message and exit'
complete -c kal -n '__kal_command_is verify' -l json -d 'print a JSON array: the fields of info --json, "ok" and "problems"'
complete -c kal -n '__kal_command_is verify' -l key-file -r -F -d 'key text file for this run (sets KAL_KEY_FILE)'
complete -c kal -n '__kal_command_is verify' -l install-dir -x -a '(__fish_complete_directories)' -d 'directory holding the reference cards M_X.IND (sets KAL_INSTALL_DIR)'
complete -c kal -n '__kal_command_is verify' -s q -l quiet -d 'no progress or summary lines (errors still show)'
complete -c kal -n '__kal_command_is verify' -F

# unpack.
complete -c kal -n '__kal_command_is unpack' -s h -l help -d 'Print this help message and exit'
complete -c kal -n '__kal_command_is unpack' -l output-dir -x -a '(__fish_complete_directories)' -d 'unpack every FILE into DIR as <name>.cards'
complete -c kal -n '__kal_command_is unpack' -s f -l force -d 'replace an OUT that exists'
complete -c kal -n '__kal_command_is unpack' -l key-file -r -F -d 'key text file for this run (sets KAL_KEY_FILE)'
complete -c kal -n '__kal_command_is unpack' -l install-dir -x -a '(__fish_complete_directories)' -d 'directory holding the reference cards M_X.IND (sets KAL_INSTALL_DIR)'
complete -c kal -n '__kal_command_is unpack' -s q -l quiet -d 'no progress or summary lines (errors still show)'
complete -c kal -n '__kal_command_is unpack' -F

# pack.
complete -c kal -n '__kal_command_is pack' -s h -l help -d 'Print this help message and exit'
complete -c kal -n '__kal_command_is pack' -l like -r -F -d 'keep FILE\'s key material, and the record bytes of every card unchanged at its position'
complete -c kal -n '__kal_command_is pack' -s f -l force -d 'replace an OUT that exists; lets pack write to a terminal'
complete -c kal -n '__kal_command_is pack' -l encoding -x -a 'latin-1 utf-8' -d 'the lines\' encoding: latin-1 (the cards\' own bytes, the default) or utf-8'
complete -c kal -n '__kal_command_is pack' -l key-file -r -F -d 'key text file for this run (sets KAL_KEY_FILE)'
complete -c kal -n '__kal_command_is pack' -l install-dir -x -a '(__fish_complete_directories)' -d 'directory holding the reference cards M_X.IND (sets KAL_INSTALL_DIR)'
complete -c kal -n '__kal_command_is pack' -s q -l quiet -d 'no progress or summary lines (errors still show)'
complete -c kal -n '__kal_command_is pack' -F

# edit.
complete -c kal -n '__kal_command_is edit' -s h -l help -d 'Print this help message and exit'
complete -c kal -n '__kal_command_is edit' -s f -l force -d 'write without asking a result that removes every card, most of them, or a card of the opening'
complete -c kal -n '__kal_command_is edit' -l key-file -r -F -d 'key text file for this run (sets KAL_KEY_FILE)'
complete -c kal -n '__kal_command_is edit' -l install-dir -x -a '(__fish_complete_directories)' -d 'directory holding the reference cards M_X.IND (sets KAL_INSTALL_DIR)'
complete -c kal -n '__kal_command_is edit' -s q -l quiet -d 'no progress or summary lines (errors still show)'
complete -c kal -n '__kal_command_is edit' -F

# rekey.
complete -c kal -n '__kal_command_is rekey' -s h -l help -d 'Print this help message and exit'
complete -c kal -n '__kal_command_is rekey' -l from-key -r -F -d 'key file SOURCE was written with'
complete -c kal -n '__kal_command_is rekey' -l to-key -r -F -d 'key file TARGET is written with'
complete -c kal -n '__kal_command_is rekey' -s f -l force -d 'replace a TARGET that exists; lets rekey write to a terminal'
complete -c kal -n '__kal_command_is rekey' -l key-file -r -F -d 'key text file for this run (sets KAL_KEY_FILE)'
complete -c kal -n '__kal_command_is rekey' -l install-dir -x -a '(__fish_complete_directories)' -d 'directory holding the reference cards M_X.IND (sets KAL_INSTALL_DIR)'
complete -c kal -n '__kal_command_is rekey' -s q -l quiet -d 'no progress or summary lines (errors still show)'
complete -c kal -n '__kal_command_is rekey' -F

# keygen.
complete -c kal -n '__kal_command_is keygen' -s h -l help -d 'Print this help message and exit'
complete -c kal -n '__kal_command_is keygen' -s f -l force -d 'replace a FILE that exists'
complete -c kal -n '__kal_command_is keygen' -l key-file -r -F -d 'key text file for this run (sets KAL_KEY_FILE)'
complete -c kal -n '__kal_command_is keygen' -l install-dir -x -a '(__fish_complete_directories)' -d 'directory holding the reference cards M_X.IND (sets KAL_INSTALL_DIR)'
complete -c kal -n '__kal_command_is keygen' -s q -l quiet -d 'no progress or summary lines (errors still show)'
complete -c kal -n '__kal_command_is keygen' -F

# lint.
complete -c kal -n '__kal_command_is lint' -s h -l help -d 'Print this help message and exit'
complete -c kal -n '__kal_command_is lint' -l layout -x -a 'dav lor zun' -d 'card layout (default: the one the file name\'s extension names, else the library\'s)'
complete -c kal -n '__kal_command_is lint' -l part -x -a 'project all area' -d 'which cards the import takes: project (the default), all or area'
complete -c kal -n '__kal_command_is lint' -l json -d 'print a JSON array, one object per file (--format json)'
complete -c kal -n '__kal_command_is lint' -l format -x -a 'text json sarif' -d 'text (the default), json, or sarif for code-scanning tools'
complete -c kal -n '__kal_command_is lint' -l select -x -a 'L001 L002 L003 L004 L005 L006 L007 L008 L009 L010 L011 L012' -d 'report only these kinds (codes or names, comma-separated)'
complete -c kal -n '__kal_command_is lint' -l ignore -x -a 'L001 L002 L003 L004 L005 L006 L007 L008 L009 L010 L011 L012' -d 'never report these kinds (codes or names, comma-separated)'
complete -c kal -n '__kal_command_is lint' -l fail-on -x -a 'error warning note none' -d 'exit 1 for a finding of this severity or a worse one: error, warning (the default), note, or none'
complete -c kal -n '__kal_command_is lint' -l all -d 'print every finding (text otherwise shows 10 alike, then a count)'
complete -c kal -n '__kal_command_is lint' -l key-file -r -F -d 'key text file for this run (sets KAL_KEY_FILE)'
complete -c kal -n '__kal_command_is lint' -l install-dir -x -a '(__fish_complete_directories)' -d 'directory holding the reference cards M_X.IND (sets KAL_INSTALL_DIR)'
complete -c kal -n '__kal_command_is lint' -s q -l quiet -d 'no progress or summary lines (errors still show)'
complete -c kal -n '__kal_command_is lint' -F

# lsp.
complete -c kal -n '__kal_command_is lsp' -s h -l help -d 'Print this help message and exit'
complete -c kal -n '__kal_command_is lsp' -l stdio -d 'talk over standard input and output (the only way; accepted as editors pass it)'
complete -c kal -n '__kal_command_is lsp' -l key-file -r -F -d 'key text file for this run (sets KAL_KEY_FILE)'
complete -c kal -n '__kal_command_is lsp' -l install-dir -x -a '(__fish_complete_directories)' -d 'directory holding the reference cards M_X.IND (sets KAL_INSTALL_DIR)'
complete -c kal -n '__kal_command_is lsp' -s q -l quiet -d 'no progress or summary lines (errors still show)'
complete -c kal -n '__kal_command_is lsp' -F

# help.
complete -c kal -n '__kal_command_is help' -s h -l help -d 'Print this help message and exit'

# call: kal_imp|kal_exp|kal_export flag1 flag2 flag3 source target [extra_flag];
# the two get_default_args functions take nothing.
complete -c kal -n "__kal_command_is call; and __kal_call_wants -1" -a "kal_imp kal_exp kal_export kal_imp_get_default_args kal_export_get_default_args"
complete -c kal -n "__kal_call_wants 0 kal_imp" -a "-std -w -p"
complete -c kal -n "__kal_call_wants 0 kal_exp kal_export" -a "-std -w"
complete -c kal -n "__kal_call_wants 1 kal_imp" -a "-dav -lor -zun"
complete -c kal -n "__kal_call_wants 1 kal_exp kal_export" -a "-zun -vek -lor -dav -tavrel"
complete -c kal -n "__kal_call_wants 2 kal_imp" -a "-de"
complete -c kal -n "__kal_call_wants 2 kal_exp kal_export" -a "-ed -ee"
complete -c kal -n "__kal_call_wants 3 kal_imp kal_exp kal_export; or __kal_call_wants 4 kal_imp kal_exp kal_export" -F
complete -c kal -n "__kal_call_wants 5 kal_export" -a "-tavrel"
