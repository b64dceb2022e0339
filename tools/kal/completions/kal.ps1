# PowerShell completion for kal: commands, options and option values; file
# names come from PowerShell's own path completion.  Installed as
# share/kal/completions/kal.ps1; load it from a profile:
#     . <prefix>/share/kal/completions/kal.ps1

Register-ArgumentCompleter -Native -CommandName 'kal', 'kal.exe' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)

    $commands = [ordered]@{
        'import'     = 'card file (dav, lor, zun) -> new scrambled project file'
        'export'     = 'scrambled project file -> card file (zun, vek, lor, dav, tavrel)'
        'rescramble' = 'scrambled project file -> new one with fresh key material'
        'call'       = "make the host's call with its raw arguments"
        'dump'       = 'print the decoded cards of a scrambled project file'
        'diff'       = 'compare the cards of two files (scrambled or card files)'
        'textconv'   = "the cards of a scrambled project file for git's diff driver"
        'merge-file' = "three-way merge of scrambled project files (git's merge driver)"
        'info'       = 'describe scrambled project files'
        'verify'     = 'check the structure of scrambled project files'
        'unpack'     = 'scrambled project file -> its cards, one a line, exactly'
        'pack'       = 'card lines -> scrambled project file, one record a line, exactly'
        'edit'       = 'change the cards of a scrambled project file in your editor'
        'rekey'      = 'scrambled project file -> the same cards under another key text'
        'keygen'     = "a new key text for a site, from the system's entropy"
        'lint'       = "what 'kal import' would silently change in card files"
        'lsp'        = 'a language server for card decks, for editors'
        'help'       = 'print the help of kal, or of one command'
    }
    $common = @('--key-file', '--install-dir', '-q', '--quiet', '-h', '--help')
    $options = @{
        ''           = $common + @('--version')
        'import'     = $common + @('--layout', '--part', '--output-dir', '-j', '--jobs', '-f', '--force', '-v', '--verbose')
        'export'     = $common + @('--layout', '--part', '--output-dir', '-j', '--jobs', '-f', '--force', '-v', '--verbose')
        'rescramble' = $common + @('--layout', '--output-dir', '-j', '--jobs', '-f', '--force', '-v', '--verbose', '--in-place')
        'call'       = $common
        'dump'       = $common + @('--records', '--number', '--ruler', '--layout', '--part')
        'diff'       = @('--key-file', '--install-dir', '-h', '--help', '-U', '--unified', '--color', '--stat', '-q', '--brief', '--layout', '--part')
        'textconv'   = $common
        'merge-file' = $common + @('-L', '--label')
        'info'       = $common + @('--json')
        'verify'     = $common + @('--json')
        'unpack'     = $common + @('--output-dir', '-f', '--force')
        'pack'       = $common + @('--like', '-f', '--force', '--encoding')
        'edit'       = $common + @('-f', '--force')
        'rekey'      = $common + @('--from-key', '--to-key', '-f', '--force')
        'keygen'     = $common + @('-f', '--force')
        'lint'       = $common + @('--layout', '--part', '--json', '--format', '--select', '--ignore', '--fail-on', '--all')
        'lsp'        = $common + @('--stdio')
        'help'       = @('-h', '--help')
    }
    $layouts = @{
        'import'     = @('dav', 'lor', 'zun')
        'export'     = @('zun', 'vek', 'lor', 'dav', 'tavrel')
        'rescramble' = @('zun', 'vek')
        'lint'       = @('dav', 'lor', 'zun')
        'dump'       = @('dav', 'lor', 'zun')
        'diff'       = @('dav', 'lor', 'zun')
    }
    $parts = @{
        'import' = @('project', 'all', 'area')
        'export' = @('project', 'all')
        'lint'   = @('project', 'all', 'area')
        'dump'   = @('project', 'all', 'area')
        'diff'   = @('project', 'all', 'area')
    }
    $takesValue = @('--key-file', '--install-dir', '--layout', '--part', '--output-dir', '--records',
                    '--like', '--from-key', '--to-key', '-U', '--unified', '-L', '--label', '-j', '--jobs',
                    '--format', '--select', '--ignore', '--fail-on', '--encoding')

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
        switch ($option) {
            '--layout' { if ($layouts.ContainsKey($command)) { & $offer $layouts[$command] $prefix $typed } }
            '--part' { if ($parts.ContainsKey($command)) { & $offer $parts[$command] $prefix $typed } }
            '--color' { & $offer @('auto', 'always', 'never') $prefix $typed }
            '--format' { & $offer @('text', 'json', 'sarif') $prefix $typed }
            '--encoding' { & $offer @('latin-1', 'utf-8') $prefix $typed }
            '--fail-on' { & $offer @('error', 'warning', 'note', 'none') $prefix $typed }
            { $_ -in '--select', '--ignore' } { & $offer @('L001', 'L002', 'L003', 'L004', 'L005', 'L006', 'L007', 'L008', 'L009', 'L010', 'L011', 'L012') $prefix $typed }
        }
        return  # paths and record ranges: PowerShell's own completion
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
