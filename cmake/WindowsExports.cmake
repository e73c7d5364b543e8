# The Windows DLL's exports, taken from the public headers' declarations so
# that the DLL can never export more or less than the headers promise.
#
# Exported are the functions declared with DISCROBOT_API whose names begin
# with Robot_, and the port installers discrobot_set_*_port and
# discrobot_get_*_port, discrobot_library_version and
# discrobot_set_record_file; every other DISCROBOT_API declaration stays inside.
#
# Script mode (cmake -P), MODE=def:
#   -DHEADERS=<a|b> -DARCH=<x86|x64> -DDEF=<out.def> -DNAMES=<out.txt>
#   [-DIMPLIB_DEF=<out.def>]
#   writes the module-definition file (x86: each plain name mapped to the
#   __stdcall symbol, whose @N the linker then has to find, so a wrong
#   argument size fails the link) and the names one per line (for the test
#   host that loads the DLL at run time). On x86 IMPLIB_DEF
#   gets the decorated names, from which dlltool --kill-at makes the import
#   library: hosts compiled against the headers link to Name@N, which it
#   imports by the plain name.
# MODE=check:
#   -DHEADERS=<a|b> -DDLL=<discrobot.dll> -DOBJDUMP=<objdump>
#   fails unless the DLL's export table holds exactly the expected names,
#   undecorated, and the DLL imports no DLL of the compiler's runtime.

cmake_minimum_required(VERSION 3.25)

# Text without comments and preprocessor lines, whitespace collapsed.
function(_discrobot_clean_header path out_var)
  file(READ "${path}" text)
  # Comments: /* ... */ (non-greedy by hand: CMake's regex has no lazy
  # quantifier) and // to the end of the line.
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " text "${text}")
  string(REGEX REPLACE "//[^\n]*" " " text "${text}")
  string(REGEX REPLACE "(^|\n)[ \t]*#[^\n]*" "\n" text "${text}")
  string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# Bytes a parameter takes on the x86 stack (what __stdcall's @N counts).
function(_discrobot_param_bytes param fn_pointer_types out_var)
  string(STRIP "${param}" param)
  if(param MATCHES "[*(]")
    set(${out_var} 4 PARENT_SCOPE)
    return()
  endif()
  # The type is everything but the parameter's name.
  string(REGEX REPLACE " [A-Za-z_][A-Za-z0-9_]*$" "" type "${param}")
  string(REGEX REPLACE "^const " "" type "${type}")
  if(type MATCHES "^(u?int64_t|double|long long|unsigned long long)$")
    set(${out_var} 8 PARENT_SCOPE)
  elseif(type MATCHES "^(u?int(8|16|32)_t|char|short|int|long|unsigned|unsigned (char|short|int|long)|float)$")
    set(${out_var} 4 PARENT_SCOPE)
  elseif(type IN_LIST fn_pointer_types)
    set(${out_var} 4 PARENT_SCOPE)
  else()
    message(FATAL_ERROR "WindowsExports: cannot size the parameter '${param}' (type '${type}'); "
                        "teach cmake/WindowsExports.cmake its width")
  endif()
endfunction()

# Fills <prefix>_NAMES and <prefix>_BYTES (parallel lists, declaration order).
function(discrobot_windows_exports headers prefix)
  set(names "")
  set(bytes "")
  foreach(header IN LISTS headers)
    _discrobot_clean_header("${header}" text)
    # Function-pointer typedefs are one stack slot.
    set(fn_types "")
    string(REGEX MATCHALL "typedef [^;]*\\( *[A-Z_]* *\\* *[A-Za-z_][A-Za-z0-9_]* *\\)" typedefs "${text}")
    foreach(t IN LISTS typedefs)
      string(REGEX REPLACE ".*\\* *([A-Za-z_][A-Za-z0-9_]*) *\\)$" "\\1" t "${t}")
      list(APPEND fn_types "${t}")
    endforeach()
    # Every DISCROBOT_API must belong to a declaration this script reads.
    string(REGEX MATCHALL "DISCROBOT_API" api_tokens "${text}")
    list(LENGTH api_tokens api_count)
    string(REPLACE ";" "<semicolon>" text "${text}")
    string(REPLACE "<semicolon>" ";" statements "${text}")
    set(parsed 0)
    foreach(statement IN LISTS statements)
      if(NOT statement MATCHES "DISCROBOT_API")
        continue()
      endif()
      string(REGEX REPLACE ".*DISCROBOT_API" "DISCROBOT_API" statement "${statement}")
      if(NOT statement MATCHES "^DISCROBOT_API (.+)DISCROBOT_CALL ?([A-Za-z_][A-Za-z0-9_]*) ?\\((.*)\\) ?$")
        message(FATAL_ERROR "WindowsExports: cannot read the declaration '${statement}' in ${header}")
      endif()
      string(STRIP "${CMAKE_MATCH_1}" result)
      set(name "${CMAKE_MATCH_2}")
      set(params "${CMAKE_MATCH_3}")
      math(EXPR parsed "${parsed} + 1")
      if(NOT name MATCHES "^(Robot_[A-Za-z0-9_]+|discrobot_(set|get)_[a-z]+_port|discrobot_library_version|discrobot_set_record_file)$")
        continue()
      endif()
      # A pointer comes back in a register, as a 32-bit integer does.
      if(NOT result MATCHES "^(void|u?int(8|16|32)_t|[A-Za-z_ ]+\\*)$")
        message(FATAL_ERROR "WindowsExports: ${name} returns '${result}'; only void, pointers and "
                            "32-bit or smaller integers have a known __stdcall form here")
      endif()
      # Split the parameters at top-level commas.
      set(total 0)
      string(STRIP "${params}" params)
      if(NOT params STREQUAL "void" AND NOT params STREQUAL "")
        set(depth 0)
        set(current "")
        string(LENGTH "${params}" length)
        math(EXPR last "${length} - 1")
        foreach(i RANGE 0 ${last})
          string(SUBSTRING "${params}" ${i} 1 c)
          if(c STREQUAL "(")
            math(EXPR depth "${depth} + 1")
          elseif(c STREQUAL ")")
            math(EXPR depth "${depth} - 1")
          endif()
          if(c STREQUAL "," AND depth EQUAL 0)
            _discrobot_param_bytes("${current}" "${fn_types}" n)
            math(EXPR total "${total} + ${n}")
            set(current "")
          else()
            string(APPEND current "${c}")
          endif()
        endforeach()
        _discrobot_param_bytes("${current}" "${fn_types}" n)
        math(EXPR total "${total} + ${n}")
      endif()
      if(name IN_LIST names)
        message(FATAL_ERROR "WindowsExports: ${name} is declared twice")
      endif()
      list(APPEND names "${name}")
      list(APPEND bytes "${total}")
    endforeach()
    if(NOT parsed EQUAL api_count)
      message(FATAL_ERROR "WindowsExports: ${header} has ${api_count} DISCROBOT_API but "
                          "${parsed} declarations were read")
    endif()
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "WindowsExports: no export found in ${headers}")
  endif()
  set(${prefix}_NAMES "${names}" PARENT_SCOPE)
  set(${prefix}_BYTES "${bytes}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  # The header list comes joined with |, a ; being awkward on a command line.
  string(REPLACE "|" ";" HEADERS "${HEADERS}")
  discrobot_windows_exports("${HEADERS}" exports)
  if(MODE STREQUAL "def")
    set(def "LIBRARY discrobot.dll\nEXPORTS\n")
    set(implib_def "LIBRARY discrobot.dll\nEXPORTS\n")
    set(names_text "")
    foreach(name bytes IN ZIP_LISTS exports_NAMES exports_BYTES)
      if(ARCH STREQUAL "x86")
        string(APPEND def "  ${name}=${name}@${bytes}\n")
        string(APPEND implib_def "  ${name}@${bytes}\n")
      else()
        string(APPEND def "  ${name}\n")
        string(APPEND implib_def "  ${name}\n")
      endif()
      string(APPEND names_text "${name}\n")
    endforeach()
    file(WRITE "${DEF}" "${def}")
    file(WRITE "${NAMES}" "${names_text}")
    if(IMPLIB_DEF)
      file(WRITE "${IMPLIB_DEF}" "${implib_def}")
    endif()
  elseif(MODE STREQUAL "check")
    execute_process(COMMAND "${OBJDUMP}" -p "${DLL}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "WindowsExports: ${OBJDUMP} -p ${DLL} failed")
    endif()
    # The name table: lines "\t[   n] Name" after its heading, up to a blank line.
    string(REGEX REPLACE ".*\\[Ordinal/Name Pointer\\] Table\n" "" table "${dump}")
    string(REGEX REPLACE "\n\n.*" "" table "${table}")
    string(REPLACE "\n" ";" lines "${table}")
    set(actual "")
    foreach(line IN LISTS lines)
      if(line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
        list(APPEND actual "${CMAKE_MATCH_1}")
      endif()
    endforeach()
    set(missing "${exports_NAMES}")
    list(REMOVE_ITEM missing ${actual})
    set(stray "${actual}")
    list(REMOVE_ITEM stray ${exports_NAMES})
    list(LENGTH exports_NAMES expected_count)
    list(LENGTH actual actual_count)
    if(missing OR stray OR NOT expected_count EQUAL actual_count)
      message(FATAL_ERROR "WindowsExports: ${DLL} exports do not match the headers\n"
                          "  missing: ${missing}\n  not declared: ${stray}\n"
                          "  expected ${expected_count}, found ${actual_count}")
    endif()
    # Only the system's own DLLs: the compiler's runtime is linked in.
    string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${dump}")
    set(imports "")
    foreach(import IN LISTS import_lines)
      string(REGEX REPLACE "DLL Name: " "" import "${import}")
      list(APPEND imports "${import}")
      string(TOLOWER "${import}" lower)
      if(lower MATCHES "^(libgcc|libstdc|libwinpthread|libssp|libatomic)")
        message(FATAL_ERROR "WindowsExports: ${DLL} needs ${import}; link the runtime statically")
      endif()
    endforeach()
    string(REPLACE ";" ", " imports "${imports}")
    message(STATUS "${DLL}: ${actual_count} exports as declared, undecorated; imports ${imports}")
  else()
    message(FATAL_ERROR "WindowsExports: MODE must be def or check")
  endif()
endif()
