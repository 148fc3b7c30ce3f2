# Runs `zeb-image check` on the image and its UF2 file, with the worst-case stack analysis over the
# compiler's call-graph files under STACK_INFO and the declarations in STACK_RULES; prints its
# lines, and keeps them in OUT when every check passes (the file then stands for a passed check);
# fails the build otherwise.
# Usage: cmake -DTOOL=zeb-image -DCHIP=rp2040 -DELF=x.elf -DUF2=x.uf2 -DSTACK_INFO=dir
#              -DSTACK_RULES=stack_calls.txt -DOUT=x.check.txt -P image_check.cmake
execute_process(COMMAND ${TOOL} check --chip ${CHIP} --stack-info ${STACK_INFO} --stack-rules
                        ${STACK_RULES} ${ELF} ${UF2} OUTPUT_VARIABLE out
                ERROR_VARIABLE err RESULT_VARIABLE rc)
message("${out}${err}")
file(REMOVE ${OUT})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "zeb-image check failed for ${ELF}")
endif()
file(WRITE ${OUT} "${out}")
