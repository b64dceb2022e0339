# PowerShell completion for kal: commands, options and option values; file
# names come from PowerShell's own path completion.  Made by
# `kal completion powershell` from the tool's table of commands.  Installed
# as share/kal/completions/kal.ps1; load it from a profile:
#     . <prefix>/share/kal/completions/kal.ps1

Register-ArgumentCompleter -Native -CommandName 'kal', 'kal.exe' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)

    $commands = [ordered]@{
        'import' = 'card file (dav, lor, zun) -> new scrambled project file'
        'export' = 'scrambled project file -> card file (zun, vek, lor, dav, tavrel)'
        'rescramble' = 'scrambled project file -> new one with fresh key material (zun or vek selection)'
        'call' = 'make the host''s call with its raw arguments'
        'dump' = 'print the decoded cards of a scrambled project file, one a line'
        'diff' = 'compare the cards of two files (scrambled or card files)'
        'textconv' = 'the cards of a scrambled project file for git''s diff driver'
        'merge-file' = 'three-way merge of scrambled project files, card by card (git''s merge driver)'
        'git-setup' = 'set up git''s diff and merge drivers for project files in this repository'
        'info' = 'describe scrambled project files'
        'verify' = 'check the structure of scrambled project files'
        'unpack' = 'scrambled project file -> its cards, one a line, exactly'
        'pack' = 'card lines -> scrambled project file, one record a line, exactly'
        'edit' = 'change the cards of a scrambled project file in your editor'
        'rekey' = 'scrambled project file -> the same cards under another key text'
        'keygen' = 'a new key text for a site, from the system''s entropy'
        'lint' = 'what ''kal import'' would silently change in card files'
        'lsp' = 'a language server for card decks, for editors (over standard input and output)'
        'help' = 'print the help of kal, or of one command'
    }
    $options = @{
        '' = @('-h', '--help', '--version', '--key-file', '--install-dir', '-q', '--quiet')
        'import' = @('-h', '--help', '--layout', '--part', '--output-dir', '-j', '--jobs', '-f', '--force', '-v', '--verbose', '--key-file', '--install-dir', '-q', '--quiet')
        'export' = @('-h', '--help', '--layout', '--part', '--output-dir', '-j', '--jobs', '-f', '--force', '-v', '--verbose', '--key-file', '--install-dir', '-q', '--quiet')
        'rescramble' = @('-h', '--help', '--layout', '--output-dir', '-j', '--jobs', '-f', '--force', '-v', '--verbose', '--in-place', '--key-file', '--install-dir', '-q', '--quiet')
        'call' = @('-h', '--help', '--key-file', '--install-dir', '-q', '--quiet')
        'dump' = @('-h', '--help', '--records', '--number', '--ruler', '--layout', '--part', '--key-file', '--install-dir', '-q', '--quiet')
        'diff' = @('-h', '--help', '-U', '--unified', '--color', '--stat', '-q', '--brief', '--layout', '--part', '--key-file', '--install-dir')
        'textconv' = @('-h', '--help', '--key-file', '--install-dir', '-q', '--quiet')
        'merge-file' = @('-h', '--help', '-L', '--label', '--key-file', '--install-dir', '-q', '--quiet')
        'git-setup' = @('-h', '--help', '--check')
        'info' = @('-h', '--help', '--json', '--key-file', '--install-dir', '-q', '--quiet')
        'verify' = @('-h', '--help', '--json', '--key-file', '--install-dir', '-q', '--quiet')
        'unpack' = @('-h', '--help', '--output-dir', '-f', '--force', '--key-file', '--install-dir', '-q', '--quiet')
        'pack' = @('-h', '--help', '--like', '-f', '--force', '--encoding', '--key-file', '--install-dir', '-q', '--quiet')
        'edit' = @('-h', '--help', '-f', '--force', '--key-file', '--install-dir', '-q', '--quiet')
        'rekey' = @('-h', '--help', '--from-key', '--to-key', '-f', '--force', '--key-file', '--install-dir', '-q', '--quiet')
        'keygen' = @('-h', '--help', '-f', '--force', '--key-file', '--install-dir', '-q', '--quiet')
        'lint' = @('-h', '--help', '--layout', '--part', '--json', '--format', '--select', '--ignore', '--fail-on', '--all', '--key-file', '--install-dir', '-q', '--quiet')
        'lsp' = @('-h', '--help', '--stdio', '--key-file', '--install-dir', '-q', '--quiet')
        'help' = @('-h', '--help')
    }
    $values = @{
        'import --layout' = @('dav', 'lor', 'zun')
        'import --part' = @('project', 'all', 'area')
        'export --layout' = @('zun', 'vek', 'lor', 'dav', 'tavrel')
        'export --part' = @('project', 'all')
        'rescramble --layout' = @('zun', 'vek')
        'dump --layout' = @('dav', 'lor', 'zun')
        'dump --part' = @('project', 'all', 'area')
        'diff --color' = @('auto', 'always', 'never')
        'diff --layout' = @('dav', 'lor', 'zun')
        'diff --part' = @('project', 'all', 'area')
        'pack --encoding' = @('latin-1', 'utf-8')
        'lint --layout' = @('dav', 'lor', 'zun')
        'lint --part' = @('project', 'all', 'area')
        'lint --format' = @('text', 'json', 'sarif')
        'lint --select' = @('L001', 'L002', 'L003', 'L004', 'L005', 'L006', 'L007', 'L008', 'L009', 'L010', 'L011', 'L012')
        'lint --ignore' = @('L001', 'L002', 'L003', 'L004', 'L005', 'L006', 'L007', 'L008', 'L009', 'L010', 'L011', 'L012')
        'lint --fail-on' = @('error', 'warning', 'note', 'none')
    }
    $takesValue = @('--key-file', '--install-dir', '--layout', '--part', '--output-dir', '-j', '--jobs', '--records', '-U', '--unified', '-L', '--label', '--like', '--encoding', '--from-key', '--to-key', '--format', '--select', '--ignore', '--fail-on')

    # The words before the one being completed, without "kal" itself.
    $words = @()
    foreach ($element in $commandAst.CommandElements) {
        if ($element.Extent.EndOffset -lt $cursorPosition) { $words += $element.Extent.Text }
    }
    if ($words.Count -gt 0) { $words = @($words | Select-Object -Skip 1) }

    # The command, the function of `call` and the words after them.
    $command = ''
    $function = ''
    $after = 0
    for ($i = 0; $i -lt $words.Count; $i++) {
        $word = $words[$i]
        if ($function -ne '') { $after++ }
        elseif ($takesValue -contains $word) { $i++ }
        elseif ($word.StartsWith('-')) { }
        elseif ($command -eq '') { $command = $word }
        elseif ($command -eq 'call') { $function = $word }
        else { $after++ }
    }

    $offer = {
        param([string[]] $values, [string] $prefix = '', [string] $typed = $wordToComplete)
        foreach ($value in $values) {
            if ($value -like "$typed*") {
                [System.Management.Automation.CompletionResult]::new("$prefix$value", $value, 'ParameterValue', $value)
            }
        }
    }

    # The value of an option: after it, or after "--option=".
    $option = ''
    $prefix = ''
    $typed = $wordToComplete
    if ($wordToComplete -like '--*=*') {
        $option = $wordToComplete.Substring(0, $wordToComplete.IndexOf('='))
        $prefix = "$option="
        $typed = $wordToComplete.Substring($prefix.Length)
    } elseif ($function -eq '' -and $words.Count -gt 0 -and $takesValue -contains $words[-1]) {
        $option = $words[-1]
    }
    if ($option -ne '') {
        $key = "$command $option"
        if ($values.ContainsKey($key)) { & $offer $values[$key] $prefix $typed }
        return  # paths and the rest: PowerShell's own completion
    }

    if ($function -eq '' -and $wordToComplete.StartsWith('-')) {
        if ($options.ContainsKey($command)) { & $offer $options[$command] }
        return
    }

    if ($command -eq '' -or ($command -eq 'help' -and $after -eq 0)) {
        foreach ($name in $commands.Keys) {
            if ($name -like "$wordToComplete*") {
                [System.Management.Automation.CompletionResult]::new($name, $name, 'ParameterValue', $commands[$name])
            }
        }
        return
    }

    if ($command -eq 'call') {
        # kal_imp|kal_exp|kal_export flag1 flag2 flag3 source target [extra_flag];
        # the two get_default_args functions take nothing.
        $imp = $function -eq 'kal_imp'
        if ($function -eq '') {
            & $offer @('kal_imp', 'kal_exp', 'kal_export', 'kal_imp_get_default_args', 'kal_export_get_default_args')
            return
        }
        if ($function -like '*_get_default_args') { return }
        switch ($after) {
            0 { if ($imp) { & $offer @('-std', '-w', '-p') } else { & $offer @('-std', '-w') } }
            1 { if ($imp) { & $offer @('-dav', '-lor', '-zun') } else { & $offer @('-zun', '-vek', '-lor', '-dav', '-tavrel') } }
            2 { if ($imp) { & $offer @('-de') } else { & $offer @('-ed', '-ee') } }
            5 { if ($function -eq 'kal_export') { & $offer @('-tavrel') } }
        }
    }
    # Anything else is a file name: PowerShell's path completion.
}
