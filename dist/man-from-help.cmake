# Writes a manual page for cartolane-cli from its --help text.
#   cmake -DPROGRAM=... -DVERSION=... -DOUTPUT=... -P man-from-help.cmake
execute_process(COMMAND "${PROGRAM}" --lang en --help
  OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed: ${status}")
endif()
# roff: a backslash is written \e, and a line may not start with . or '.
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
file(WRITE "${OUTPUT}"
".TH CARTOLANE-CLI 1 \"\" \"Cartolane ${VERSION}\" \"User Commands\"
.SH NAME
cartolane-cli \\- make XML and HTML sitemaps of your own web site
.SH SYNOPSIS
.B cartolane-cli
[\\fIOPTION\\fR]... [\\fIADDRESS\\fR]...
.SH DESCRIPTION
.nf
${help}.fi
.SH SEE ALSO
.BR cartolane (1)
")
