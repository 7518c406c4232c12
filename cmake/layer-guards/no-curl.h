/* Forced into every layer of the library that must not use libcurl: only
   net/ talks HTTP. Including <curl/curl.h> there fails on these names. */
#pragma GCC poison curl_easy_init curl_easy_perform curl_global_init
