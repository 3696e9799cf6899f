# bash completion for veltar. The commands come from `veltar --help`, each
# command's options from `veltar COMMAND --help` and the port names from
# `veltar ports`, so the completion follows the installed program.

_veltar_commands()
{
    "$1" --help 2>/dev/null |
        awk '/^Commands:/ { on = 1; next } on && /^$/ { exit } on && /^  [a-z]/ { print $1 }'
}

# "NAME VALUE" per option of a command: VALUE is the option's value name
# (PORT, FILE, ...) or "-" for a flag.
_veltar_options()
{
    "$1" "$2" --help 2>/dev/null | awk '
        /^  +-/ {
            value = "-"; n = 0
            for (i = 1; i <= NF; i++) {
                word = $i; sub(/,$/, "", word)
                if (word ~ /^--?[A-Za-z]/) { names[++n] = word; continue }
                if (word ~ /^[A-Z][A-Z_]*$/ && n > 0) value = word
                break
            }
            for (i = 1; i <= n; i++) print names[i], value
        }'
}

# The actions a command takes as its first argument, from its usage line
# ("Usage: veltar settings get | export FILE.pes | ..." gives get, export, ...).
_veltar_actions()
{
    "$1" "$2" --help 2>/dev/null | sed -n '1s/^Usage: veltar [^ ]* //p' | tr '|' '\n' |
        awk '$1 ~ /^[a-z]+$/ { print $1 }'
}

_veltar_ports()
{
    "$1" ports 2>/dev/null | awk '
        $1 ~ /^((COM|LPT)[0-9]+|usb:[0-9]+)$/ { print $1; next }
        $1 == "-" && $2 ~ /^\// { print $2 }'
}

_veltar()
{
    local cur prev words cword
    _init_completion -n : || return
    local veltar=${words[0]}

    if ((cword == 1)); then
        COMPREPLY=($(compgen -W "$(_veltar_commands "$veltar") --help --version" -- "$cur"))
        return
    fi

    local command=${words[1]}
    if [[ $command == help ]]; then
        ((cword == 2)) && COMPREPLY=($(compgen -W "$(_veltar_commands "$veltar")" -- "$cur"))
        return
    fi

    local options
    options=$(_veltar_options "$veltar" "$command")
    [[ -n $options ]] || return

    if [[ $prev == -* ]]; then
        local value
        value=$(awk -v o="$prev" '$1 == o { print $2; exit }' <<<"$options")
        case $value in
        PORT)
            COMPREPLY=($(compgen -W "$(_veltar_ports "$veltar")" -- "$cur"))
            __ltrim_colon_completions "$cur"
            return
            ;;
        FILE | DIR | PATH)
            _filedir
            return
            ;;
        - | "") ;;
        *) return ;; # a value the program lists in its help
        esac
    fi

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(awk '{ print $1 }' <<<"$options")" -- "$cur"))
        return
    fi
    # Positional arguments: a command's action, else files to import or download.
    local actions
    ((cword == 2)) && actions=$(_veltar_actions "$veltar" "$command")
    if [[ -n $actions ]]; then
        COMPREPLY=($(compgen -W "$actions" -- "$cur"))
        return
    fi
    _filedir
} &&
    complete -F _veltar veltar
