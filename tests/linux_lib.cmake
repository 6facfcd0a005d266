# The network-namespace tests' own settings for sanitizer builds (no root needed).
if(TAV_LINUX_HOST AND TARGET notify_receiver)
  tav_netns_test(sanitizer_settings NAME netns_lib_sanitizer_settings TIMEOUT 60)
endif()
