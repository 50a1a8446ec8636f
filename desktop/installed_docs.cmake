# The documents as they are installed: a copy of each whose links lead where the installation puts
# what they name. Run at build time (cmake -P) with
#
#   -DMAP=FILE   a CMake file that sets
#                  source_dir   the source folder
#                  out_dir      where the copies go, in the installation's own layout
#                  project_url  the project's address
#                  installed    "SOURCE=INSTALLED" pairs, each a file or, ending in /, a folder, of
#                               the source and where it is installed, relative to the prefix
#                  docs         the source paths of the documents to copy (each one of `installed`)
#
# A relative link to something the installation holds leads to its installed place, relative to
# the installed document (a picture beside the README, the bridge's sketch under share/velkor); a
# link to something it does not hold (the developers' documents, the licence's text) leads to the
# file at the project's address instead. Anchors and other addresses are kept as they are.
include(${MAP})

# Where the installation puts the source path `path`, or "" when it does not.
function(installed_place path out)
  set(${out} "" PARENT_SCOPE)
  foreach(pair ${installed})
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 from)
    list(GET pair 1 to)
    if(path STREQUAL from)
      set(${out} "${to}" PARENT_SCOPE)
      return()
    endif()
    string(LENGTH "${from}" length)
    string(SUBSTRING "${path}" 0 ${length} head)
    if(from MATCHES "/$" AND head STREQUAL from)
      string(SUBSTRING "${path}" ${length} -1 rest)
      set(${out} "${to}${rest}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

foreach(doc ${docs})
  installed_place("${doc}" doc_place)
  if(doc_place STREQUAL "")
    message(FATAL_ERROR "${doc} is not among the installed files")
  endif()
  get_filename_component(doc_dir "${source_dir}/${doc}" DIRECTORY)
  get_filename_component(doc_place_dir "/prefix/${doc_place}" DIRECTORY)
  file(READ "${source_dir}/${doc}" text)
  # Every link's target: "](TARGET)" and "](TARGET "title")", found behind a mark of its own (a
  # bracket in a CMake list would join its elements).
  string(REPLACE "](" "<velkor-link>" marked "${text}")
  string(REGEX MATCHALL "<velkor-link>[^) \t\n]+" links "${marked}")
  list(REMOVE_DUPLICATES links)
  foreach(link ${links})
    string(SUBSTRING "${link}" 13 -1 target)
    if(target MATCHES "^[a-z][a-z0-9+.-]*:" OR target MATCHES "^#")
      continue()
    endif()
    string(FIND "${target}" "#" at)
    if(at EQUAL -1)
      set(path "${target}")
      set(anchor "")
    else()
      string(SUBSTRING "${target}" 0 ${at} path)
      string(SUBSTRING "${target}" ${at} -1 anchor)
    endif()
    get_filename_component(whole "${doc_dir}/${path}" ABSOLUTE)
    file(RELATIVE_PATH from_source "${source_dir}" "${whole}")
    installed_place("${from_source}" place)
    if(NOT place STREQUAL "")
      file(RELATIVE_PATH new "${doc_place_dir}" "/prefix/${place}")
    elseif(from_source MATCHES "\\.(png|jpg|svg)$")
      string(REGEX REPLACE "^https://github.com/" "https://raw.githubusercontent.com/" raw "${project_url}")
      set(new "${raw}/main/${from_source}")
    else()
      set(new "${project_url}/blob/main/${from_source}")
    endif()
    # A link whose text is its own path ("[docs/serial-bridge.md](docs/serial-bridge.md)") shows
    # the installed one, so that a reader of the plain text sees the file beside it.
    if(NOT place STREQUAL "")
      string(REPLACE "[${path}](${target})" "[${new}](${new}${anchor})" text "${text}")
    endif()
    # A link is replaced together with its bracket, so a target that is part of another stays.
    string(REPLACE "](${target})" "](${new}${anchor})" text "${text}")
    string(REPLACE "](${target} " "](${new}${anchor} " text "${text}")
  endforeach()
  file(WRITE "${out_dir}/${doc_place}" "${text}")
endforeach()
