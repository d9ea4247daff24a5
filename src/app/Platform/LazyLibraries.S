/*
 * Libraries that the client does not need before its window is shown are not
 * loaded at launch: every function the client calls in them is a small
 * trampoline here that jumps through a slot. The slot first leads to the
 * resolver (LazyLibraries.cpp), which loads the library by its name on the
 * first call, finds the function, stores its address in the slot and jumps on
 * to it with the caller's arguments untouched; later calls cost one indirect
 * jump. The executable links these trampolines before the libraries with
 * --as-needed, so that the libraries are no longer named in it.
 *
 * A function of these libraries that is not listed here makes the link name
 * the library again (the launch test checks that it does not).
 *
 * x86-64 (System V) only: elsewhere the libraries are linked as usual.
 */
#if defined(__x86_64__) && defined(__ELF__)

#include "Platform/LazyLibraries.inc"

/* The functions the client calls in them, one library after the other. */
/* sound server: default output, virtual audio device */
LAZY_LIBRARY pulse, "libpulse.so.0"
LAZY_FUNCTION pulse, pa_context_connect
LAZY_FUNCTION pulse, pa_context_disconnect
LAZY_FUNCTION pulse, pa_context_errno
LAZY_FUNCTION pulse, pa_context_get_server_info
LAZY_FUNCTION pulse, pa_context_get_sink_info_list
LAZY_FUNCTION pulse, pa_context_get_source_info_by_name
LAZY_FUNCTION pulse, pa_context_get_state
LAZY_FUNCTION pulse, pa_context_load_module
LAZY_FUNCTION pulse, pa_context_new
LAZY_FUNCTION pulse, pa_context_set_default_sink
LAZY_FUNCTION pulse, pa_context_set_state_callback
LAZY_FUNCTION pulse, pa_context_unload_module
LAZY_FUNCTION pulse, pa_context_unref
LAZY_FUNCTION pulse, pa_gettimeofday
LAZY_FUNCTION pulse, pa_mainloop_dispatch
LAZY_FUNCTION pulse, pa_mainloop_free
LAZY_FUNCTION pulse, pa_mainloop_get_api
LAZY_FUNCTION pulse, pa_mainloop_new
LAZY_FUNCTION pulse, pa_mainloop_poll
LAZY_FUNCTION pulse, pa_mainloop_prepare
LAZY_FUNCTION pulse, pa_operation_cancel
LAZY_FUNCTION pulse, pa_operation_get_state
LAZY_FUNCTION pulse, pa_operation_unref
LAZY_FUNCTION pulse, pa_stream_connect_playback
LAZY_FUNCTION pulse, pa_stream_connect_record
LAZY_FUNCTION pulse, pa_stream_disconnect
LAZY_FUNCTION pulse, pa_stream_drop
LAZY_FUNCTION pulse, pa_stream_get_state
LAZY_FUNCTION pulse, pa_stream_new
LAZY_FUNCTION pulse, pa_stream_peek
LAZY_FUNCTION pulse, pa_stream_readable_size
LAZY_FUNCTION pulse, pa_stream_set_read_callback
LAZY_FUNCTION pulse, pa_stream_set_state_callback
LAZY_FUNCTION pulse, pa_stream_unref
LAZY_FUNCTION pulse, pa_stream_write
LAZY_FUNCTION pulse, pa_strerror
LAZY_FUNCTION pulse, pa_threaded_mainloop_free
LAZY_FUNCTION pulse, pa_threaded_mainloop_get_api
LAZY_FUNCTION pulse, pa_threaded_mainloop_lock
LAZY_FUNCTION pulse, pa_threaded_mainloop_new
LAZY_FUNCTION pulse, pa_threaded_mainloop_set_name
LAZY_FUNCTION pulse, pa_threaded_mainloop_signal
LAZY_FUNCTION pulse, pa_threaded_mainloop_start
LAZY_FUNCTION pulse, pa_threaded_mainloop_stop
LAZY_FUNCTION pulse, pa_threaded_mainloop_unlock
LAZY_FUNCTION pulse, pa_threaded_mainloop_wait
LAZY_FUNCTION pulse, pa_timeval_add

/* sound server: the preview's sound */
LAZY_LIBRARY pulse_simple, "libpulse-simple.so.0"
LAZY_FUNCTION pulse_simple, pa_simple_free
LAZY_FUNCTION pulse_simple, pa_simple_new
LAZY_FUNCTION pulse_simple, pa_simple_write

/* log archives, update packages */
LAZY_LIBRARY archive, "libarchive.so.13"
LAZY_FUNCTION archive, archive_entry_filetype
LAZY_FUNCTION archive, archive_entry_free
LAZY_FUNCTION archive, archive_entry_hardlink
LAZY_FUNCTION archive, archive_entry_new
LAZY_FUNCTION archive, archive_entry_pathname
LAZY_FUNCTION archive, archive_entry_perm
LAZY_FUNCTION archive, archive_entry_set_filetype
LAZY_FUNCTION archive, archive_entry_set_mtime
LAZY_FUNCTION archive, archive_entry_set_pathname
LAZY_FUNCTION archive, archive_entry_set_perm
LAZY_FUNCTION archive, archive_entry_set_size
LAZY_FUNCTION archive, archive_entry_size
LAZY_FUNCTION archive, archive_entry_symlink
LAZY_FUNCTION archive, archive_error_string
LAZY_FUNCTION archive, archive_read_data_block
LAZY_FUNCTION archive, archive_read_free
LAZY_FUNCTION archive, archive_read_new
LAZY_FUNCTION archive, archive_read_next_header
LAZY_FUNCTION archive, archive_read_open_filename
LAZY_FUNCTION archive, archive_read_support_filter_gzip
LAZY_FUNCTION archive, archive_read_support_format_tar
LAZY_FUNCTION archive, archive_write_close
LAZY_FUNCTION archive, archive_write_data
LAZY_FUNCTION archive, archive_write_data_block
LAZY_FUNCTION archive, archive_write_disk_new
LAZY_FUNCTION archive, archive_write_disk_set_options
LAZY_FUNCTION archive, archive_write_finish_entry
LAZY_FUNCTION archive, archive_write_free
LAZY_FUNCTION archive, archive_write_header
LAZY_FUNCTION archive, archive_write_new
LAZY_FUNCTION archive, archive_write_open_fd
LAZY_FUNCTION archive, archive_write_set_format_zip
LAZY_FUNCTION archive, archive_write_zip_set_compression_deflate

/* service publishing */
LAZY_LIBRARY avahi_client, "libavahi-client.so.3"
LAZY_FUNCTION avahi_client, avahi_client_errno
LAZY_FUNCTION avahi_client, avahi_client_free
LAZY_FUNCTION avahi_client, avahi_client_new
LAZY_FUNCTION avahi_client, avahi_entry_group_add_service
LAZY_FUNCTION avahi_client, avahi_entry_group_commit
LAZY_FUNCTION avahi_client, avahi_entry_group_get_client
LAZY_FUNCTION avahi_client, avahi_entry_group_is_empty
LAZY_FUNCTION avahi_client, avahi_entry_group_new
LAZY_FUNCTION avahi_client, avahi_entry_group_reset

/* service publishing */
LAZY_LIBRARY avahi_common, "libavahi-common.so.3"
LAZY_FUNCTION avahi_common, avahi_alternative_service_name
LAZY_FUNCTION avahi_common, avahi_free
LAZY_FUNCTION avahi_common, avahi_strerror
LAZY_FUNCTION avahi_common, avahi_threaded_poll_free
LAZY_FUNCTION avahi_common, avahi_threaded_poll_get
LAZY_FUNCTION avahi_common, avahi_threaded_poll_new
LAZY_FUNCTION avahi_common, avahi_threaded_poll_start
LAZY_FUNCTION avahi_common, avahi_threaded_poll_stop

/* property lists */
LAZY_LIBRARY plist, "libplist-2.0.so.3"
LAZY_FUNCTION plist, plist_array_append_item
LAZY_FUNCTION plist, plist_array_get_item
LAZY_FUNCTION plist, plist_array_get_size
LAZY_FUNCTION plist, plist_dict_get_item
LAZY_FUNCTION plist, plist_dict_set_item
LAZY_FUNCTION plist, plist_free
LAZY_FUNCTION plist, plist_from_bin
LAZY_FUNCTION plist, plist_from_memory
LAZY_FUNCTION plist, plist_from_xml
LAZY_FUNCTION plist, plist_get_node_type
LAZY_FUNCTION plist, plist_get_uint_val
LAZY_FUNCTION plist, plist_new_array
LAZY_FUNCTION plist, plist_new_bool
LAZY_FUNCTION plist, plist_new_data
LAZY_FUNCTION plist, plist_new_dict
LAZY_FUNCTION plist, plist_new_uint
LAZY_FUNCTION plist, plist_to_bin
LAZY_FUNCTION plist, plist_to_bin_free
LAZY_FUNCTION plist, plist_to_xml
LAZY_FUNCTION plist, plist_to_xml_free

/* AAC-ELD */
LAZY_LIBRARY fdk_aac, "libfdk-aac.so.2"
LAZY_FUNCTION fdk_aac, aacDecoder_Close
LAZY_FUNCTION fdk_aac, aacDecoder_ConfigRaw
LAZY_FUNCTION fdk_aac, aacDecoder_DecodeFrame
LAZY_FUNCTION fdk_aac, aacDecoder_Fill
LAZY_FUNCTION fdk_aac, aacDecoder_GetStreamInfo
LAZY_FUNCTION fdk_aac, aacDecoder_Open
LAZY_FUNCTION fdk_aac, aacDecoder_SetParam
LAZY_FUNCTION fdk_aac, aacEncClose
LAZY_FUNCTION fdk_aac, aacEncEncode
LAZY_FUNCTION fdk_aac, aacEncInfo
LAZY_FUNCTION fdk_aac, aacEncOpen
LAZY_FUNCTION fdk_aac, aacEncoder_SetParam

/* room-camera control replies */
LAZY_LIBRARY cjson, "libcjson.so.1"
LAZY_FUNCTION cjson, cJSON_AddNumberToObject
LAZY_FUNCTION cjson, cJSON_AddStringToObject
LAZY_FUNCTION cjson, cJSON_CreateObject
LAZY_FUNCTION cjson, cJSON_Delete
LAZY_FUNCTION cjson, cJSON_GetObjectItemCaseSensitive
LAZY_FUNCTION cjson, cJSON_IsNumber
LAZY_FUNCTION cjson, cJSON_IsObject
LAZY_FUNCTION cjson, cJSON_IsString
LAZY_FUNCTION cjson, cJSON_ParseWithLength
LAZY_FUNCTION cjson, cJSON_Print
LAZY_FUNCTION cjson, cJSON_free

/* MD5 names, update signatures, the mirror receiver's keys and stream */
LAZY_LIBRARY crypto, "libcrypto.so.3"
LAZY_FUNCTION crypto, BN_bin2bn
LAZY_FUNCTION crypto, BN_clear_free
LAZY_FUNCTION crypto, CRYPTO_clear_free
LAZY_FUNCTION crypto, ERR_clear_error
LAZY_FUNCTION crypto, EVP_Digest
LAZY_FUNCTION crypto, EVP_DigestVerify
LAZY_FUNCTION crypto, EVP_DigestVerifyInit
LAZY_FUNCTION crypto, EVP_MD_CTX_free
LAZY_FUNCTION crypto, EVP_MD_CTX_new
LAZY_FUNCTION crypto, EVP_PKEY_CTX_free
LAZY_FUNCTION crypto, EVP_PKEY_CTX_new_from_name
LAZY_FUNCTION crypto, EVP_PKEY_CTX_new_from_pkey
LAZY_FUNCTION crypto, EVP_PKEY_CTX_set_rsa_padding
LAZY_FUNCTION crypto, EVP_PKEY_Q_keygen
LAZY_FUNCTION crypto, EVP_PKEY_decrypt
LAZY_FUNCTION crypto, EVP_PKEY_decrypt_init
LAZY_FUNCTION crypto, EVP_PKEY_free
LAZY_FUNCTION crypto, EVP_PKEY_fromdata
LAZY_FUNCTION crypto, EVP_PKEY_fromdata_init
LAZY_FUNCTION crypto, EVP_PKEY_new_raw_public_key
LAZY_FUNCTION crypto, EVP_md5
LAZY_FUNCTION crypto, EVP_sha1
LAZY_FUNCTION crypto, OPENSSL_cleanse
LAZY_FUNCTION crypto, OSSL_ENCODER_CTX_free
LAZY_FUNCTION crypto, OSSL_ENCODER_CTX_new_for_pkey
LAZY_FUNCTION crypto, OSSL_ENCODER_to_data
LAZY_FUNCTION crypto, OSSL_PARAM_BLD_free
LAZY_FUNCTION crypto, OSSL_PARAM_BLD_new
LAZY_FUNCTION crypto, OSSL_PARAM_BLD_push_BN
LAZY_FUNCTION crypto, OSSL_PARAM_BLD_to_param
LAZY_FUNCTION crypto, OSSL_PARAM_free

/* the file server */
LAZY_LIBRARY httplib, "libcpp-httplib.so.0.11"
LAZY_FUNCTION httplib, _ZN7httplib6Server15process_requestERNS_6StreamEbRbRKSt8functionIFvRNS_7RequestEEE
LAZY_FUNCTION httplib, _ZN7httplib6Server22set_payload_max_lengthEm
LAZY_FUNCTION httplib, _ZN7httplib6Server23set_pre_routing_handlerESt8functionIFNS0_15HandlerResponseERKNS_7RequestERNS_8ResponseEEE
LAZY_FUNCTION httplib, _ZN7httplib6ServerC1Ev
LAZY_FUNCTION httplib, _ZN7httplib6ServerD1Ev
LAZY_FUNCTION httplib, _ZN7httplib8Response10set_headerERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES8_
LAZY_FUNCTION httplib, _ZN7httplib8Response20set_content_providerEmRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEESt8functionIFbmmRNS_8DataSinkEEES9_IFvbEE

/* screen capture */
LAZY_LIBRARY xext, "libXext.so.6"
LAZY_FUNCTION xext, XShmAttach
LAZY_FUNCTION xext, XShmCreateImage
LAZY_FUNCTION xext, XShmDetach
LAZY_FUNCTION xext, XShmGetImage
LAZY_FUNCTION xext, XShmQueryExtension

/* screen capture */
LAZY_LIBRARY xdamage, "libXdamage.so.1"
LAZY_FUNCTION xdamage, XDamageCreate
LAZY_FUNCTION xdamage, XDamageDestroy
LAZY_FUNCTION xdamage, XDamageQueryExtension
LAZY_FUNCTION xdamage, XDamageSubtract

/* screen capture */
LAZY_LIBRARY xfixes, "libXfixes.so.3"
LAZY_FUNCTION xfixes, XFixesCreateRegion
LAZY_FUNCTION xfixes, XFixesDestroyRegion
LAZY_FUNCTION xfixes, XFixesFetchRegion
LAZY_FUNCTION xfixes, XFixesGetCursorImage
LAZY_FUNCTION xfixes, XFixesQueryExtension
LAZY_FUNCTION xfixes, XFixesSelectCursorInput

/* screen layout, virtual display */
LAZY_LIBRARY xrandr, "libXrandr.so.2"
LAZY_FUNCTION xrandr, XRRAddOutputMode
LAZY_FUNCTION xrandr, XRRAllocModeInfo
LAZY_FUNCTION xrandr, XRRCreateMode
LAZY_FUNCTION xrandr, XRRDeleteOutputMode
LAZY_FUNCTION xrandr, XRRDestroyMode
LAZY_FUNCTION xrandr, XRRFreeCrtcInfo
LAZY_FUNCTION xrandr, XRRFreeModeInfo
LAZY_FUNCTION xrandr, XRRFreeMonitors
LAZY_FUNCTION xrandr, XRRFreeOutputInfo
LAZY_FUNCTION xrandr, XRRFreeScreenResources
LAZY_FUNCTION xrandr, XRRGetCrtcInfo
LAZY_FUNCTION xrandr, XRRGetMonitors
LAZY_FUNCTION xrandr, XRRGetOutputInfo
LAZY_FUNCTION xrandr, XRRGetOutputPrimary
LAZY_FUNCTION xrandr, XRRGetScreenResources
LAZY_FUNCTION xrandr, XRRGetScreenResourcesCurrent
LAZY_FUNCTION xrandr, XRRGetScreenSizeRange
LAZY_FUNCTION xrandr, XRRQueryExtension
LAZY_FUNCTION xrandr, XRRQueryVersion
LAZY_FUNCTION xrandr, XRRSelectInput
LAZY_FUNCTION xrandr, XRRSetCrtcConfig
LAZY_FUNCTION xrandr, XRRSetScreenSize
LAZY_FUNCTION xrandr, XRRUpdateConfiguration

/* input injection */
LAZY_LIBRARY xtst, "libXtst.so.6"
LAZY_FUNCTION xtst, XTestFakeButtonEvent
LAZY_FUNCTION xtst, XTestFakeKeyEvent
LAZY_FUNCTION xtst, XTestFakeMotionEvent
LAZY_FUNCTION xtst, XTestQueryExtension

/* input injection */
LAZY_LIBRARY xi, "libXi.so.6"
LAZY_FUNCTION xi, XIQueryVersion
LAZY_FUNCTION xi, XISelectEvents

#endif

    .section .note.GNU-stack, "", @progbits
