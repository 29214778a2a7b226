# The folder check (cmake/CheckFolderDependencies.cmake) on small trees made here: each case writes a table and a
# few sources, runs the check and compares the outcome with the one expected.
#   cmake -DCHECK=<check script> -DWORK=<scratch folder> -P test_folder_dependencies.cmake
cmake_minimum_required(VERSION 3.25)
set(_failures "")

# A source of the case: its path and the ml/ paths it includes.
function(source case path)
  set(_text "#pragma once\n")
  foreach(_included ${ARGN})
    string(APPEND _text "#include \"${_included}\"\n")
  endforeach()
  file(WRITE ${WORK}/${case}/${path} "${_text}")
endfunction()

function(table case text)
  file(WRITE ${WORK}/${case}/ml/FolderDependencies.cmake "${text}")
endfunction()

# Runs the check on the case; expected: "pass", or a text the failure must contain.
function(expect case expected)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK}/${case} -P ${CHECK} RESULT_VARIABLE _rc OUTPUT_VARIABLE _out
    ERROR_VARIABLE _out)
  if(expected STREQUAL "pass")
    if(NOT _rc EQUAL 0)
      set(_failures "${_failures}\n${case}: expected to pass, failed with:\n${_out}" PARENT_SCOPE)
    endif()
  elseif(_rc EQUAL 0)
    set(_failures "${_failures}\n${case}: expected to fail with '${expected}', passed" PARENT_SCOPE)
  else()
    string(FIND "${_out}" "${expected}" _at)
    if(_at EQUAL -1)
      set(_failures "${_failures}\n${case}: expected '${expected}' in:\n${_out}" PARENT_SCOPE)
    endif()
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
set(_layers "ml_folder(support)\nml_folder(data support)\nml_folder(DataItem support data)\n")

# Includes downwards, within a folder, from a family subfolder and from root files of a root row.
table(downwards "${_layers}ml_folder(operations support data DataItem)\n")
source(downwards ml/support/Status.h)
source(downwards ml/data/Tensor.h ml/support/Status.h ml/data/Other.h)
source(downwards ml/data/Other.h)
source(downwards ml/DataItem.h ml/data/Tensor.h)
source(downwards ml/DataItemBatch.cpp ml/DataItem.h ml/data/Tensor.h)
source(downwards ml/operations/padding/PadOperation.h ml/DataItem.h ml/support/Status.h)
source(downwards host/core/Log.h)
expect(downwards pass)

# An include the row does not allow: upwards, or sideways to a folder not named.
table(upwards "${_layers}")
source(upwards ml/support/Status.h ml/data/Tensor.h)
source(upwards ml/data/Tensor.h)
expect(upwards "ml/support/Status.h includes ml/data/Tensor.h: 'support' may not include 'data'")

table(root_upwards "${_layers}")
source(root_upwards ml/data/Conversion.h ml/DataItem.h)
source(root_upwards ml/DataItem.h)
expect(root_upwards "'data' may not include 'DataItem'")

# A row naming a folder below it in the table would let the two include each other.
table(cycle "ml_folder(support data)\nml_folder(data support)\n")
source(cycle ml/support/Status.h)
expect(cycle "'support' may include 'data', which has no row above it")

table(twice "${_layers}ml_folder(data support)\n")
source(twice ml/data/Tensor.h)
expect(twice "'data' has two rows")

# A new folder, or a root file of no root row, needs its row first.
table(new_folder "${_layers}")
source(new_folder ml/metrics/DiceMetric.h ml/data/Tensor.h)
source(new_folder ml/data/Tensor.h)
expect(new_folder "ml/metrics/DiceMetric.h: no row in ml/FolderDependencies.cmake for its folder")

table(stray_root "${_layers}")
source(stray_root ml/Stray.cpp ml/data/Tensor.h)
source(stray_root ml/data/Tensor.h)
expect(stray_root "ml/Stray.cpp: no row in ml/FolderDependencies.cmake for its folder")

# The host includes nothing of the plug-in.
table(host "${_layers}")
source(host ml/data/Tensor.h)
source(host host/imaging/Image.h ml/data/Tensor.h)
expect(host "host/imaging/Image.h includes ml/data/Tensor.h: host/ may not include ml/")

# The folders of host/ follow their own table: downwards passes, upwards and unlisted folders fail.
set(_host_layers "host_folder(core)\nhost_folder(imaging core)\nhost_folder(stream core imaging)\n")
table(host_down "${_layers}")
file(WRITE ${WORK}/host_down/host/FolderDependencies.cmake "${_host_layers}")
source(host_down host/stream/Stream.h host/imaging/Data.h host/core/Signal.h host/stream/Other.h)
source(host_down host/imaging/io/File.h host/core/Signal.h host/imaging/Data.h)
expect(host_down pass)

table(host_up "${_layers}")
file(WRITE ${WORK}/host_up/host/FolderDependencies.cmake "${_host_layers}")
source(host_up host/imaging/Data.h host/stream/Stream.h)
expect(host_up "host/imaging/Data.h includes host/stream/: 'imaging' may not include 'stream'")

table(host_unlisted "${_layers}")
file(WRITE ${WORK}/host_unlisted/host/FolderDependencies.cmake "${_host_layers}")
source(host_unlisted host/graph/Graph.h host/core/Signal.h)
expect(host_unlisted "host/graph/Graph.h: no row in host/FolderDependencies.cmake for its folder")

# A pending include is let through while it is there, and must go once it is gone.
table(pending "${_layers}ml_pending_include(ml/data/Tensor.h ml/DataItem.h)\n")
source(pending ml/data/Tensor.h ml/DataItem.h)
source(pending ml/DataItem.h)
expect(pending pass)

table(pending_gone "${_layers}ml_pending_include(ml/data/Tensor.h ml/DataItem.h)\n")
source(pending_gone ml/data/Tensor.h)
source(pending_gone ml/DataItem.h ml/data/Tensor.h)
expect(pending_gone "ml_pending_include(ml/data/Tensor.h ml/DataItem.h) is no longer needed, delete it")

if(_failures)
  message(FATAL_ERROR "Folder check:${_failures}")
endif()
