// One channel per label: channel c is 1 where the pixel's label (its value truncated toward zero) is c, or c + 1
// when the background is not encoded (u_backgroundEncoded 0), and 0 elsewhere. The operation has checked the
// labels against LABELCHANS before. A set channel is 1 in 8-bit outputs too (u_ubyte): targets store values as
// they are, so no scaling is needed.
uniform SAMPLER u_image;
uniform float u_backgroundEncoded;
uniform bool u_ubyte;

void main()
{
	float label = trunc(texture(u_image, COORD(qv_outputCoord())).r) - (1.0 - u_backgroundEncoded);
	vec4 channels = vec4(0.0);
	for (int c = 0; c < LABELCHANS && c < 4; ++c)
		channels[c] = label == float(c) ? 1.0 : 0.0;
	qv_fragColor = channels;
}
