# The flash layer of the transport: flash requests and replies, the firmware image,
# the section update, the download workers and the facade's download entry points.
target_sources(ryn_transport PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/FlashProtocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlashReplySlots.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FirmwareImage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProgressCalculator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ChunkTimer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CUpdateProdMgr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DownloadWorker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FirmwareUpdate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FWUpdateLibDownload.cpp
)
