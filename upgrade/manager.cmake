# The upgrade manager: the per-reader state machine, its command sender and
# delayed starter. Included from upgrade/CMakeLists.txt.
set(_mgr_sources
  ${CMAKE_CURRENT_LIST_DIR}/CommandSender.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DelayedStarter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FwUpdateMgr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FwUpdateMgrAttach.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FwUpdateMgrConfig.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FwUpdateMgrDialogue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FwUpdateMgrIdentify.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FwUpdateMgrReplies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FwUpdateMgrTransfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UpgradeStates.cpp
  # The transport facade behind the manager's transport interface.
  ${CMAKE_CURRENT_LIST_DIR}/FWUpdateLibTransport.cpp)
add_library(ryn_upgrade STATIC ${_mgr_sources})
target_include_directories(ryn_upgrade PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ryn_upgrade PUBLIC ryn_upgradedata ryn_upgraderesources ryn_transport ryn_config
  ryn_log ryn_timescale Qt5::Core)
