# bash completion for jwconvert, jwview and jwmake (installed under each name).
# The options are those the tool's --help lists, the formats of -t those of its
# table, the code pages of -e those iconv knows by a number.
_jwfilter_tools()
{
    local cur prev words cword
    _init_completion || return

    case $prev in
        -t | --to)
            local formats
            formats=$("$1" --help 2>/dev/null | sed -n '/^Formats/,/^$/s/^  \([a-z][a-z-]*\)\(, \([a-z-]*\)\)\{0,1\} .*/\1 \3/p')
            COMPREPLY=($(compgen -W "$formats" -- "$cur"))
            return
            ;;
        -e | --encoding)
            COMPREPLY=($(compgen -W "auto $(iconv -l 2>/dev/null | tr ', ' '\n\n' | sed -n 's/\/*$//; /^\(CP\|IBM\)[0-9][0-9]*$/p')" -- "$cur"))
            return
            ;;
        -o | --output)
            _filedir
            return
            ;;
        --module | -m)
            [[ $1 == *jwview ]] || [[ $prev == --module ]] || return
            _filedir 'so?(.*)'
            return
            ;;
        -j | --jobs | --timeout | --max-output | -w | --width | --damage)
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '$(_parse_help "$1")' -- "$cur"))
        return
    fi
    case $1 in
        *jwmake) _filedir json ;;
        *) _filedir ;;
    esac
} &&
    complete -F _jwfilter_tools jwconvert jwview jwmake

# ex: filetype=sh
